// Append forms of the record printers, for the message printer, which writes
// every line straight into its one text.  Each appends to out the text that
// the record's _to_str gives and returns 0, or returns -1 having appended
// part of it (the caller drops the whole text then).  The _to_str operations
// are these with out emptied first and emptied again on failure.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "parser/sip_content_length.h"

// Where the printers write: a std::string used as a plain buffer, grown
// ahead a few hundred bytes at a time and written through a pointer, which
// costs far less for each small piece than the string's own appends.  The
// string holds exactly what was written once the sip_out goes away.
class sip_out {
public:
    // Writes into text, emptied first.
    explicit sip_out(std::string &text) : text_(text)
    {
        text_.clear();
        at_ = end_ = text_.data();
    }
    ~sip_out() { text_.resize(size()); }
    sip_out(const sip_out &) = delete;
    sip_out &operator=(const sip_out &) = delete;

    sip_out &operator+=(std::string_view piece)
    {
        append(piece.data(), piece.size());
        return *this;
    }
    sip_out &operator+=(char c)
    {
        if (at_ == end_)
            grow(1);
        *at_++ = c;
        return *this;
    }
    void append(const char *bytes, std::size_t n)
    {
        if (static_cast<std::size_t>(end_ - at_) < n)
            grow(n);
        char *to = at_;
        at_ = to + n;
        copy_small_or(to, bytes, n);
    }

    std::size_t size() const { return static_cast<std::size_t>(at_ - text_.data()); }
    // A byte already written, to fill in a field left blank.
    char &operator[](std::size_t i) { return text_[i]; }
    // Forgets what was written.
    void clear() { at_ = text_.data(); }

private:
    // Most pieces are a few bytes long: two overlapping word copies move
    // them without a call; longer ones go to memcpy.
    template <typename W>
    static void copy_words(char *to, const char *bytes, std::size_t n)
    {
        W head;
        W tail;
        std::memcpy(&head, bytes, sizeof head);
        std::memcpy(&tail, bytes + n - sizeof tail, sizeof tail);
        std::memcpy(to, &head, sizeof head);
        std::memcpy(to + n - sizeof tail, &tail, sizeof tail);
    }
    static void copy_small_or(char *to, const char *bytes, std::size_t n)
    {
        if (n >= 8 && n <= 16)
            copy_words<std::uint64_t>(to, bytes, n);
        else if (n >= 4 && n < 8)
            copy_words<std::uint32_t>(to, bytes, n);
        else if (n >= 2 && n < 4)
            copy_words<std::uint16_t>(to, bytes, n);
        else if (n == 1)
            *to = *bytes;
        else if (n > 16)
            std::memcpy(to, bytes, n);
    }

    // The room ahead is filled by resize(): a step of its own size at most,
    // so that filling costs no more than writing.  Out of line, so that the
    // appends stay small.
    [[gnu::noinline]] void grow(std::size_t n)
    {
        std::size_t used = size();
        std::size_t step = used / 2 > 512 ? used / 2 : 512;
        text_.resize(used + (n > step ? n : step));
        at_ = text_.data() + used;
        end_ = text_.data() + text_.size();
    }

    std::string &text_;
    char *at_ = nullptr;
    char *end_ = nullptr;
};

struct sip_accept_encoding;
struct sip_authorization;
struct sip_body;
struct sip_call_id;
struct sip_call_info;
struct sip_content_type;
struct sip_cseq;
struct sip_from;
struct sip_header;
struct sip_uri;
struct sip_via;
struct sip_www_auth;

int sip_uri_append(const sip_uri *uri, sip_out &out);
int sip_from_append(const sip_from *from, sip_out &out);
int sip_contact_append(const sip_from *contact, sip_out &out);
int sip_via_append(const sip_via *via, sip_out &out);
int sip_call_id_append(const sip_call_id *call_id, sip_out &out);
int sip_cseq_append(const sip_cseq *cseq, sip_out &out);
int sip_content_type_append(const sip_content_type *record, sip_out &out);
// Inline: the message printer writes one per Allow entry.
inline int sip_content_length_append(const sip_content_length *record, sip_out &out)
{
    if (!record || !record->value)
        return -1;
    out += *record->value;
    return 0;
}
int sip_header_append(const sip_header *header, sip_out &out);
int sip_authorization_append(const sip_authorization *auth, sip_out &out);
int sip_www_auth_append(const sip_www_auth *auth, sip_out &out);
int sip_call_info_append(const sip_call_info *record, sip_out &out);
int sip_accept_encoding_append(const sip_accept_encoding *record, sip_out &out);
int sip_body_append(const sip_body *body, sip_out &out);

// Whether text b starts where text a ends followed by sep, in one run of
// bytes: then a, sep and b print as that run, in one piece.  Only bytes
// between the two texts are read (and the byte after any text a record keeps
// can always be read: each is followed by a NUL or by more of the text it
// was cut from).
inline bool sip_follows(std::string_view a, std::string_view sep, std::string_view b)
{
    return b.data() == a.data() + a.size() + sep.size() && std::memcmp(a.data() + a.size(), sep.data(), sep.size()) == 0;
}

// The run from the start of a to the end of b (b follows a).
inline std::string_view sip_joined(std::string_view a, std::string_view b)
{
    return std::string_view(a.data(), static_cast<std::size_t>(b.data() + b.size() - a.data()));
}

// The texts of a record that stand back to back in the text they were read
// from, with exactly the separators the printer writes between them: the
// record then prints as that one run.  A text that was set apart (by a
// setter, an unescaping, a trim) breaks the run, and the record prints piece
// by piece as usual.  Only bytes between two texts are read, and the one byte
// right after a text (sip_follows).
class sip_run {
public:
    explicit sip_run(std::string_view first) : run_(first) {}
    // next follows the run after sep.
    sip_run &then(std::string_view sep, std::string_view next)
    {
        ok_ = ok_ && sip_follows(run_, sep, next);
        if (ok_)
            run_ = sip_joined(run_, next);
        return *this;
    }
    // The byte right after the run's last text is c (">", ")").
    sip_run &then(char c)
    {
        ok_ = ok_ && run_.data()[run_.size()] == c;
        if (ok_)
            run_ = std::string_view(run_.data(), run_.size() + 1);
        return *this;
    }
    // Parameters printed as ";name=value" or ";name".
    template <typename List>
    sip_run &then_params(const List &params)
    {
        for (const auto &param : params) {
            then(";", param->name);
            if (param->value)
                then("=", *param->value);
        }
        return *this;
    }
    explicit operator bool() const { return ok_; }
    std::string_view text() const { return run_; }

private:
    std::string_view run_;
    bool ok_ = true;
};

// The run of a URI that prints as it stood (sip_run), or an empty view.
std::string_view sip_uri_run(const sip_uri &uri);

// sip_param_list_print into a sip_out.  Parameters as they stood in a
// received header (";tag=1;lr") go out as the runs of text they came from.
template <typename List>
void sip_param_list_append(const List &params, sip_out &out)
{
    std::string_view run; // entries back to back, not yet written
    for (const auto &param : params) {
        std::string_view entry = param->name;
        bool whole = !param->value || sip_follows(entry, "=", *param->value);
        if (whole && param->value)
            entry = sip_joined(entry, *param->value);
        if (whole && run.data() && sip_follows(run, ";", entry)) {
            run = sip_joined(run, entry);
            continue;
        }
        if (run.data()) {
            out += ';';
            out += run;
            run = {};
        }
        if (whole) {
            run = entry;
        } else {
            out += ';';
            out += param->name;
            out += '=';
            out += *param->value;
        }
    }
    if (run.data()) {
        out += ';';
        out += run;
    }
}
void sip_uri_escape_append(std::string_view text, std::string_view allowed, sip_out &out);

// The _to_str form of an append form.
template <typename T, typename Append>
int sip_to_str_by_append(const T *record, std::string &out, Append append)
{
    sip_out o(out);
    if (append(record, o) != 0) {
        o.clear();
        return -1;
    }
    return 0;
}

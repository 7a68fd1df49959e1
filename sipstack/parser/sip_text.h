// The texts of the SIP records.
//
// A record does not own its texts: each field refers to bytes kept by the
// arena of the record (see sip_record.h): for a parsed message, mostly the
// message's own copy of its datagram, where a value stands unchanged; texts
// the parser had to change (unescaped, lower-cased) and texts given by a
// setter are copies in that arena.  A text therefore lives exactly as long
// as the record's arena: as long as the message for a record of a message.
// Whoever keeps a text longer (a dialog keeping a tag, a transaction keeping a
// host) copies it, into a std::string or by cloning the record.
//
// sip_text is a field that may be missing; it reads like the
// std::optional<std::string> it stands for:
//     if (uri->host && *uri->host == "10.0.0.1") ...
//     std::string kept = *via->branch;           // a copy of one's own
//     EXPECT_EQ(from->display_name.value_or("-"), "\"Alice\"");
// *text is a sip_str: a read-only view with the usual string_view members
// and compares, and implicit conversions to std::string_view and (copying)
// std::string.  A field is set through its record's setter, or with
// sip_text_set (sip_record.h); a string literal may also be assigned directly,
// as it outlives every record.
#pragma once
#include <cstddef>
#include <compare>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

class sip_str {
public:
    static constexpr std::size_t npos = std::string_view::npos;

    constexpr sip_str() = default;
    constexpr sip_str(std::string_view view) : view_(view) {}

    constexpr operator std::string_view() const { return view_; }
    operator std::string() const { return std::string(view_); }
    constexpr std::string_view view() const { return view_; }

    constexpr const char *data() const { return view_.data(); }
    constexpr std::size_t size() const { return view_.size(); }
    constexpr std::size_t length() const { return view_.size(); }
    constexpr bool empty() const { return view_.empty(); }
    constexpr char operator[](std::size_t i) const { return view_[i]; }
    constexpr char front() const { return view_.front(); }
    constexpr char back() const { return view_.back(); }
    constexpr std::size_t find(char c, std::size_t pos = 0) const { return view_.find(c, pos); }
    constexpr std::size_t find(std::string_view s, std::size_t pos = 0) const { return view_.find(s, pos); }
    constexpr std::size_t rfind(char c, std::size_t pos = npos) const { return view_.rfind(c, pos); }
    constexpr std::string_view substr(std::size_t pos, std::size_t n = npos) const { return view_.substr(pos, n); }
    constexpr bool starts_with(std::string_view s) const { return view_.starts_with(s); }
    constexpr bool ends_with(std::string_view s) const { return view_.ends_with(s); }
    constexpr int compare(std::string_view s) const { return view_.compare(s); }
    constexpr int compare(std::size_t pos, std::size_t n, std::string_view s) const
    {
        return view_.compare(pos, n, s);
    }

    friend constexpr bool operator==(const sip_str &a, const sip_str &b) { return a.view_ == b.view_; }
    friend constexpr bool operator==(const sip_str &a, std::string_view b) { return a.view_ == b; }
    friend constexpr auto operator<=>(const sip_str &a, const sip_str &b) { return a.view_ <=> b.view_; }
    friend constexpr auto operator<=>(const sip_str &a, std::string_view b) { return a.view_ <=> b; }

    friend std::string operator+(const sip_str &a, std::string_view b) { return std::string(a.view_) += b; }
    friend std::string operator+(std::string_view a, const sip_str &b) { return std::string(a) += b.view_; }
    friend std::string operator+(const sip_str &a, const sip_str &b) { return std::string(a.view_) += b.view_; }
    friend std::string operator+(const sip_str &a, char b) { return std::string(a.view_) += b; }
    friend std::string operator+(char a, const sip_str &b) { return std::string(1, a) += b.view_; }

private:
    std::string_view view_;
};

std::ostream &operator<<(std::ostream &out, const sip_str &text);

// What may be assigned to a field directly: a string literal (or another
// array of static storage), which lives as long as the program.  Anything
// else goes through a setter, which copies it into the record's arena.
struct sip_literal {
    template <std::size_t N>
    consteval sip_literal(const char (&text)[N]) : view(text, N - 1)
    {
    }
    std::string_view view;
};

class sip_text {
public:
    constexpr sip_text() = default;
    constexpr sip_text(std::nullopt_t) {}

    constexpr explicit operator bool() const { return str_.data() != nullptr; }
    constexpr bool has_value() const { return str_.data() != nullptr; }
    // The text; the field must be present.
    constexpr const sip_str &operator*() const { return str_; }
    constexpr const sip_str *operator->() const { return &str_; }
    constexpr const sip_str &value() const { return str_; }
    // A copy of the text, or of fallback when the field is missing.
    std::string value_or(std::string_view fallback) const
    {
        return std::string(has_value() ? str_.view() : fallback);
    }
    // A copy of one's own, for code that keeps the text.
    operator std::optional<std::string>() const
    {
        return has_value() ? std::optional<std::string>(str_) : std::nullopt;
    }

    constexpr void reset() { str_ = {}; }
    constexpr sip_text &operator=(std::nullopt_t)
    {
        reset();
        return *this;
    }
    constexpr sip_text &operator=(sip_literal literal)
    {
        refer(literal.view);
        return *this;
    }

    // Makes the field refer to kept, which must live as long as the record:
    // bytes of the record's arena, or a literal.  How the records' own code
    // fills a field; others use the setters or sip_text_set.
    constexpr void refer(std::string_view kept) { str_ = kept.data() ? kept : std::string_view(""); }

    friend constexpr bool operator==(const sip_text &a, const sip_text &b)
    {
        return a.has_value() == b.has_value() && (!a.has_value() || a.str_ == b.str_);
    }

private:
    sip_str str_; // no data: missing
};

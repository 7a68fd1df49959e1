#include "parser/sdp_parse.h"

#include <string>
#include <utility>

#include "parser/sip_util.h"

namespace {

// What a line reader answers.
constexpr int LINE_ERROR = -1; // malformed line, or no "=" left in the text
constexpr int LINE_OTHER = 0;  // the line is of another kind; nothing consumed
constexpr int LINE_READ = 1;   // line stored, position moved past it

// Cuts the part of rest before sep into out and leaves rest behind sep.  False
// when sep is missing or the part would be empty.  rest never reaches past the
// current line, so no part can take the text of the next line.
bool take_until(std::string_view &rest, char sep, std::string &out)
{
    std::string_view next;
    if (sip_copy_until(out, rest, sep, next) != 0)
        return false;
    rest = next;
    return true;
}

// The rest of the line as a required (non-empty) part.
bool take_rest(std::string_view rest, sdp_text &out)
{
    if (rest.empty())
        return false;
    out = std::string(rest);
    return true;
}

class sdp_reader {
public:
    sdp_reader(sdp_message &sdp, std::string_view text) : sdp_(sdp), text_(text) {}

    // Runs the reader of one line letter at the current position.
    int read(char letter)
    {
        std::size_t eq = text_.find('=', pos_);
        if (eq == SIP_NPOS)
            return LINE_ERROR;
        // The position always follows a line end, so an "=" standing there has
        // no letter before it.
        if (eq == pos_ || text_[eq - 1] != letter)
            return LINE_OTHER;
        std::size_t end = text_.find_first_of("\r\n", eq + 1);
        if (end == SIP_NPOS)
            return LINE_ERROR;
        std::string_view value = text_.substr(eq + 1, end - eq - 1);
        if (value.empty() || !store(letter, value))
            return LINE_ERROR;
        // CR LF, CR and LF end a line; LF LF counts as one line end.
        pos_ = end + 1;
        if (pos_ < text_.size() && text_[pos_] == '\n')
            pos_++;
        return LINE_READ;
    }

    // The end of the text or an empty line.
    bool at_end() const
    {
        return pos_ >= text_.size() || text_[pos_] == '\r' || text_[pos_] == '\n';
    }

private:
    sdp_media *last_media() const
    {
        int n = sdp_.media.count();
        return n > 0 ? sip_list_get(sdp_.media, n - 1) : nullptr;
    }

    bool store(char letter, std::string_view value)
    {
        switch (letter) {
        case 'v': sdp_.version = std::string(value); return true;
        case 'o': return store_origin(value);
        case 's': sdp_.session_name = std::string(value); return true;
        case 'i':
            if (sdp_media *m = last_media())
                m->information = std::string(value);
            else
                sdp_.information = std::string(value);
            return true;
        case 'u': sdp_.uri = std::string(value); return true;
        case 'e': sip_list_add(sdp_.emails, std::make_unique<std::string>(value), -1); return true;
        case 'p': sip_list_add(sdp_.phones, std::make_unique<std::string>(value), -1); return true;
        case 'c': return store_connection(value);
        case 'b': return store_bandwidth(value);
        case 't': return store_time(value);
        case 'r': {
            int n = sdp_.times.count();
            if (n == 0)
                return false;
            sip_list_add(sip_list_get(sdp_.times, n - 1)->repeats, std::make_unique<std::string>(value), -1);
            return true;
        }
        case 'z': sdp_.time_zones = std::string(value); return true;
        case 'k': return store_key(value);
        case 'a': return store_attribute(value);
        case 'm': return store_media(value);
        default: return false;
        }
    }

    bool store_origin(std::string_view rest)
    {
        std::string part[5];
        for (std::string &p : part) {
            if (!take_until(rest, ' ', p))
                return false;
        }
        sdp_text address;
        if (!take_rest(rest, address))
            return false;
        sdp_.origin_username = std::move(part[0]);
        sdp_.origin_session_id = std::move(part[1]);
        sdp_.origin_session_version = std::move(part[2]);
        sdp_.origin_network_type = std::move(part[3]);
        sdp_.origin_address_type = std::move(part[4]);
        sdp_.origin_address = std::move(address);
        return true;
    }

    bool store_connection(std::string_view rest)
    {
        auto c = std::make_unique<sdp_connection>();
        std::string network_type, address_type;
        if (!take_until(rest, ' ', network_type) || !take_until(rest, ' ', address_type))
            return false;
        c->network_type = std::move(network_type);
        c->address_type = std::move(address_type);
        if (rest.find('/') == SIP_NPOS) {
            if (!take_rest(rest, c->address))
                return false;
        } else {
            std::string address;
            if (!take_until(rest, '/', address))
                return false;
            c->address = std::move(address);
            if (rest.find('/') == SIP_NPOS) {
                if (!take_rest(rest, c->ttl))
                    return false;
            } else {
                std::string ttl;
                if (!take_until(rest, '/', ttl) || !take_rest(rest, c->address_count))
                    return false;
                c->ttl = std::move(ttl);
            }
        }
        if (sdp_media *m = last_media())
            sip_list_add(m->connections, std::move(c), -1);
        else
            sdp_.connection = std::move(c);
        return true;
    }

    bool store_bandwidth(std::string_view rest)
    {
        auto b = std::make_unique<sdp_bandwidth>();
        std::string type;
        if (!take_until(rest, ':', type) || !take_rest(rest, b->value))
            return false;
        b->type = std::move(type);
        sip_list<sdp_bandwidth> &list = last_media() ? last_media()->bandwidths : sdp_.bandwidths;
        sip_list_add(list, std::move(b), -1);
        return true;
    }

    bool store_time(std::string_view rest)
    {
        auto t = std::make_unique<sdp_time>();
        std::string start;
        if (!take_until(rest, ' ', start) || !take_rest(rest, t->stop))
            return false;
        t->start = std::move(start);
        sip_list_add(sdp_.times, std::move(t), -1);
        return true;
    }

    // k= and a= lines: the name up to the first ":", the value after it (which
    // may be empty); without ":" the whole value is the name.
    static bool split_named(std::string_view rest, sdp_text &name, sdp_text &value)
    {
        if (rest.find(':') == SIP_NPOS) {
            name = std::string(rest);
            return true;
        }
        std::string n;
        if (!take_until(rest, ':', n))
            return false;
        name = std::move(n);
        value = std::string(rest);
        return true;
    }

    bool store_key(std::string_view rest)
    {
        auto k = std::make_unique<sdp_key>();
        if (!split_named(rest, k->method, k->data))
            return false;
        if (sdp_media *m = last_media())
            m->key = std::move(k);
        else
            sdp_.key = std::move(k);
        return true;
    }

    bool store_attribute(std::string_view rest)
    {
        auto a = std::make_unique<sdp_attribute>();
        if (!split_named(rest, a->field, a->value))
            return false;
        sip_list<sdp_attribute> &list = last_media() ? last_media()->attributes : sdp_.attributes;
        sip_list_add(list, std::move(a), -1);
        return true;
    }

    bool store_media(std::string_view rest)
    {
        auto m = std::make_unique<sdp_media>();
        std::string media_type, port, port_count, protocol;
        if (!take_until(rest, ' ', media_type))
            return false;
        if (sip_strchr_before(rest, '/', ' ') != SIP_NPOS) {
            if (!take_until(rest, '/', port) || !take_until(rest, ' ', port_count))
                return false;
            m->port_count = std::move(port_count);
        } else if (!take_until(rest, ' ', port)) {
            return false;
        }
        m->media_type = std::move(media_type);
        m->port = std::move(port);
        // A protocol that ends the line leaves a section without formats, as
        // one followed by a single space does.
        if (rest.find(' ') == SIP_NPOS) {
            if (!take_rest(rest, m->protocol))
                return false;
            rest = {};
        } else {
            if (!take_until(rest, ' ', protocol))
                return false;
            m->protocol = std::move(protocol);
        }
        while (!rest.empty()) {
            if (rest.find(' ', 1) == SIP_NPOS) {
                sip_list_add(m->payloads, std::make_unique<std::string>(rest), -1);
                break;
            }
            std::string format;
            if (!take_until(rest, ' ', format))
                return false;
            sip_list_add(m->payloads, std::make_unique<std::string>(std::move(format)), -1);
        }
        sip_list_add(sdp_.media, std::move(m), -1);
        return true;
    }

    sdp_message &sdp_;
    std::string_view text_;
    std::size_t pos_ = 0;
};

// Reads lines of one letter while they come; LINE_READ when the text or an
// empty line was reached after one of them, LINE_ERROR on a reader error,
// LINE_OTHER when the next line is of another kind.
int read_many(sdp_reader &reader, char letter)
{
    int r;
    while ((r = reader.read(letter)) == LINE_READ) {
        if (reader.at_end())
            return LINE_READ;
    }
    return r;
}

// The media sections (answers as read_many).
int read_media(sdp_reader &reader)
{
    for (;;) {
        int m = reader.read('m');
        if (m == LINE_ERROR)
            return LINE_ERROR;
        if (reader.at_end())
            return LINE_READ;
        int r = reader.read('i');
        if (r == LINE_ERROR)
            return LINE_ERROR;
        if (reader.at_end())
            return LINE_READ;
        for (char letter : {'c', 'b'}) {
            r = read_many(reader, letter);
            if (r != LINE_OTHER)
                return r;
        }
        r = reader.read('k');
        if (r == LINE_ERROR)
            return LINE_ERROR;
        if (reader.at_end())
            return LINE_READ;
        r = read_many(reader, 'a');
        if (r != LINE_OTHER)
            return r;
        // A line out of order inside a section was stored with it; whatever
        // follows is not read.
        if (m != LINE_READ)
            return LINE_OTHER;
    }
}

int parse_lines(sdp_reader &reader)
{
    if (reader.read('v') != LINE_READ)
        return -1;
    if (reader.read('s') == LINE_ERROR)
        return -1;
    if (reader.read('o') != LINE_READ)
        return -1;
    for (char letter : {'s', 'i', 'u'}) {
        if (reader.read(letter) == LINE_ERROR)
            return -1;
    }
    // Before the required t= line the text cannot end, so lines of one kind
    // are read until another kind comes.
    for (char letter : {'e', 'p'}) {
        int r;
        while ((r = reader.read(letter)) == LINE_READ) {
        }
        if (r == LINE_ERROR)
            return -1;
    }
    if (reader.read('c') == LINE_ERROR)
        return -1;
    {
        int r;
        while ((r = reader.read('b')) == LINE_READ) {
        }
        if (r == LINE_ERROR)
            return -1;
    }

    if (reader.read('t') != LINE_READ)
        return -1;
    if (reader.at_end())
        return 0;
    int r = read_many(reader, 'r');
    if (r != LINE_OTHER)
        return r == LINE_READ ? 0 : -1;
    for (;;) {
        int t = reader.read('t');
        if (t == LINE_ERROR)
            return -1;
        if (reader.at_end())
            return 0;
        if (t != LINE_READ)
            break;
        r = read_many(reader, 'r');
        if (r != LINE_OTHER)
            return r == LINE_READ ? 0 : -1;
    }

    for (char letter : {'z', 'k'}) {
        if (reader.read(letter) == LINE_ERROR)
            return -1;
        if (reader.at_end())
            return 0;
    }
    r = read_many(reader, 'a');
    if (r != LINE_OTHER)
        return r == LINE_READ ? 0 : -1;
    return read_media(reader) == LINE_ERROR ? -1 : 0;
}

} // namespace

int sdp_parse(sdp_message &sdp, std::string_view text)
{
    std::size_t nul = text.find('\0');
    if (nul != SIP_NPOS)
        text = text.substr(0, nul);
    sdp_reader reader(sdp, text);
    return parse_lines(reader);
}

// Checked byte reader and writer for every binary format of the program (the
// media-gateway link, the cipher framings, STUN, the relay protocol).
// Integers are big-endian (be) or little-endian (le) as the call says; raw
// bytes are copied as they stand (in_addr and in_port_t are in network order
// already).  Neither side ever touches a byte outside its span: a read or
// write that does not fit sets the failed flag and does nothing, and every
// later call fails too, so a caller checks failed() once at the end.
#pragma once
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

class byte_writer {
public:
    explicit byte_writer(std::span<uint8_t> out) : buf_(out) {}

    void u8(uint32_t v)
    {
        if (room(1))
            buf_[pos_++] = static_cast<uint8_t>(v);
    }
    void be16(uint32_t v) { put_be(v, 2); }
    void be32(uint32_t v) { put_be(v, 4); }
    void le16(uint32_t v) { put_le(v, 2); }
    void le32(uint32_t v) { put_le(v, 4); }
    void raw(const void *bytes, size_t n)
    {
        if (room(n)) {
            if (n)
                memcpy(&buf_[pos_], bytes, n);
            pos_ += n;
        }
    }
    void bytes(std::span<const uint8_t> b) { raw(b.data(), b.size()); }
    void bytes(std::string_view s) { raw(s.data(), s.size()); }
    // A text cut or padded with NUL bytes to exactly `width` bytes.
    void text(std::string_view s, size_t width)
    {
        if (!room(width))
            return;
        const size_t n = s.size() < width ? s.size() : width;
        if (n)
            memcpy(&buf_[pos_], s.data(), n);
        memset(&buf_[pos_ + n], 0, width - n);
        pos_ += width;
    }
    // Overwrites a big-endian 16-bit field written earlier at `at` (a length
    // known only once the rest is written).
    void be16_at(size_t at, uint32_t v)
    {
        if (failed_ || at > pos_ || pos_ - at < 2) {
            failed_ = true;
            return;
        }
        buf_[at] = static_cast<uint8_t>(v >> 8);
        buf_[at + 1] = static_cast<uint8_t>(v);
    }

    size_t size() const { return pos_; }
    bool failed() const { return failed_; }

private:
    bool room(size_t n)
    {
        if (failed_ || n > buf_.size() - pos_) {
            failed_ = true;
            return false;
        }
        return true;
    }
    void put_be(uint32_t v, int n)
    {
        if (room(static_cast<size_t>(n)))
            for (int i = n - 1; i >= 0; i--)
                buf_[pos_++] = static_cast<uint8_t>(v >> (8 * i));
    }
    void put_le(uint32_t v, int n)
    {
        if (room(static_cast<size_t>(n)))
            for (int i = 0; i < n; i++)
                buf_[pos_++] = static_cast<uint8_t>(v >> (8 * i));
    }

    std::span<uint8_t> buf_;
    size_t pos_ = 0;
    bool failed_ = false;
};

class byte_reader {
public:
    explicit byte_reader(std::span<const uint8_t> in) : buf_(in) {}

    uint8_t u8() { return have(1) ? buf_[pos_++] : 0; }
    uint16_t be16() { return static_cast<uint16_t>(get_be(2)); }
    uint32_t be32() { return get_be(4); }
    uint16_t le16() { return static_cast<uint16_t>(get_le(2)); }
    uint32_t le32() { return get_le(4); }
    // Copies `n` bytes as they stand; zeroes `out` when they are not there.
    void raw(void *out, size_t n)
    {
        if (!have(n)) {
            memset(out, 0, n);
            return;
        }
        if (n)
            memcpy(out, &buf_[pos_], n);
        pos_ += n;
    }
    // The next `n` bytes, or an empty span when they are not there.
    std::span<const uint8_t> take(size_t n)
    {
        if (!have(n))
            return {};
        const std::span<const uint8_t> out = buf_.subspan(pos_, n);
        pos_ += n;
        return out;
    }
    // A fixed-width text field: up to its first NUL or its full width.
    std::string text(size_t width)
    {
        const std::span<const uint8_t> field = take(width);
        const auto *p = reinterpret_cast<const char *>(field.data());
        return field.empty() ? std::string() : std::string(p, strnlen(p, width));
    }
    void skip(size_t n)
    {
        if (have(n))
            pos_ += n;
    }

    size_t offset() const { return pos_; }
    size_t remaining() const { return failed_ ? 0 : buf_.size() - pos_; }
    std::span<const uint8_t> rest() const { return failed_ ? std::span<const uint8_t>{} : buf_.subspan(pos_); }
    bool failed() const { return failed_; }

private:
    bool have(size_t n)
    {
        if (failed_ || n > buf_.size() - pos_) {
            failed_ = true;
            return false;
        }
        return true;
    }
    uint32_t get_be(int n)
    {
        if (!have(static_cast<size_t>(n)))
            return 0;
        uint32_t v = 0;
        for (int i = 0; i < n; i++)
            v = (v << 8) | buf_[pos_++];
        return v;
    }
    uint32_t get_le(int n)
    {
        if (!have(static_cast<size_t>(n)))
            return 0;
        uint32_t v = 0;
        for (int i = n - 1; i >= 0; i--)
            v = (v << 8) | buf_[pos_ + static_cast<size_t>(i)];
        pos_ += static_cast<size_t>(n);
        return v;
    }

    std::span<const uint8_t> buf_;
    size_t pos_ = 0;
    bool failed_ = false;
};

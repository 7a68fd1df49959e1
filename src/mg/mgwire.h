// Checked byte reader and writer for the media-gateway link.  Every integer is
// little-endian unless the call says network order; text fields are fixed
// width and NUL-padded.  Neither side ever touches a byte outside its span: a
// read or write that does not fit sets the failed flag and does nothing.
#pragma once
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

class mg_writer {
public:
    explicit mg_writer(std::span<uint8_t> out) : buf_(out) {}

    void u8(uint32_t v)
    {
        if (room(1))
            buf_[pos_++] = static_cast<uint8_t>(v);
    }
    void le16(uint32_t v)
    {
        if (room(2)) {
            buf_[pos_++] = static_cast<uint8_t>(v);
            buf_[pos_++] = static_cast<uint8_t>(v >> 8);
        }
    }
    void le32(uint32_t v)
    {
        if (room(4))
            for (int i = 0; i < 4; i++)
                buf_[pos_++] = static_cast<uint8_t>(v >> (8 * i));
    }
    // `bytes` holds the value in network order already (in_addr, in_port_t).
    void raw(const void *bytes, size_t n)
    {
        if (room(n)) {
            if (n)
                memcpy(&buf_[pos_], bytes, n);
            pos_ += n;
        }
    }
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

    std::span<uint8_t> buf_;
    size_t pos_ = 0;
    bool failed_ = false;
};

class mg_reader {
public:
    explicit mg_reader(std::span<const uint8_t> in) : buf_(in) {}

    uint8_t u8()
    {
        if (!have(1))
            return 0;
        return buf_[pos_++];
    }
    uint16_t le16()
    {
        if (!have(2))
            return 0;
        const uint16_t v = static_cast<uint16_t>(buf_[pos_] | (buf_[pos_ + 1] << 8));
        pos_ += 2;
        return v;
    }
    uint32_t le32()
    {
        if (!have(4))
            return 0;
        uint32_t v = 0;
        for (int i = 3; i >= 0; i--)
            v = (v << 8) | buf_[pos_ + static_cast<size_t>(i)];
        pos_ += 4;
        return v;
    }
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
    // A fixed-width text field: up to its first NUL or its full width.
    std::string text(size_t width)
    {
        if (!have(width))
            return {};
        const auto *p = reinterpret_cast<const char *>(&buf_[pos_]);
        pos_ += width;
        return std::string(p, strnlen(p, width));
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

    std::span<const uint8_t> buf_;
    size_t pos_ = 0;
    bool failed_ = false;
};

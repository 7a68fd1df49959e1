// Checked big-endian reader and writer for the cipher framings (private to the cipher units).
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

// Reads forward through a span; any read past its end fails and sets `failed`,
// and every later read fails too.
struct wire_reader {
    // A view, not a copy: the buffer must outlive the reader and the spans that take() returns.
    std::span<const unsigned char> bytes;
    size_t pos = 0;
    bool failed = false;

    explicit wire_reader(std::span<const unsigned char> b) : bytes(b) {}

    // pos never passes the end, so the subtraction cannot wrap. After a failure the result is 0,
    // which makes the size tests below refuse further bytes.
    size_t remaining() const { return failed ? 0 : bytes.size() - pos; }

    bool u8(uint32_t &out)
    {
        if (remaining() < 1)
            return fail();
        out = bytes[pos++];
        return true;
    }
    bool be16(uint32_t &out)
    {
        // Both bytes are checked before either is read, so a failure leaves out and pos as they
        // were. Bytes 0x12 0x34 give 0x1234.
        if (remaining() < 2)
            return fail();
        out = uint32_t(bytes[pos]) << 8 | bytes[pos + 1];
        pos += 2;
        return true;
    }
    bool take(size_t n, std::span<const unsigned char> &out)
    {
        if (remaining() < n)
            return fail();
        // Points into the original buffer; nothing is copied.
        out = bytes.subspan(pos, n);
        pos += n;
        return true;
    }

private:
    bool fail()
    {
        failed = true;
        return false;
    }
};

// Writes forward into a span; the same failure rule.
struct wire_writer {
    std::span<unsigned char> bytes;
    size_t pos = 0;
    bool failed = false;

    explicit wire_writer(std::span<unsigned char> b) : bytes(b) {}

    size_t remaining() const { return failed ? 0 : bytes.size() - pos; }

    bool u8(uint32_t v)
    {
        if (remaining() < 1)
            return fail();
        // Only the low eight bits are kept, so 0x1FF is written as 0xFF.
        bytes[pos++] = static_cast<unsigned char>(v);
        return true;
    }
    bool be16(uint32_t v)
    {
        if (remaining() < 2)
            return fail();
        bytes[pos] = static_cast<unsigned char>(v >> 8);
        bytes[pos + 1] = static_cast<unsigned char>(v);
        pos += 2;
        return true;
    }
    bool put(std::span<const unsigned char> src)
    {
        // The whole source must fit or none of it is written; there is no partial copy.
        if (remaining() < src.size())
            return fail();
        for (size_t i = 0; i < src.size(); ++i)
            bytes[pos + i] = src[i];
        pos += src.size();
        return true;
    }

private:
    bool fail()
    {
        failed = true;
        return false;
    }
};

// Does no bounds check: the caller must supply four readable bytes.
inline uint32_t wire_get_be32(const unsigned char *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

inline void wire_put_be32(unsigned char *p, uint32_t v)
{
    // Stores 0x0A0B0C0D as 0A 0B 0C 0D on a host of either byte order.
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}


// The checked byte reader and writer.
#include "core/bytes.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

TEST(Bytes, WriterPutsBothByteOrdersAndFailsForGoodAtTheEnd)
{
    bytes out(16, 0xEE);
    byte_writer w(out);
    w.u8(0x1FF);  // the low byte only
    w.be16(0x0102);
    w.le16(0x0102);
    w.be32(0x01020304);
    w.le32(0x01020304);
    w.text("ab", 3);
    EXPECT_FALSE(w.failed());
    EXPECT_EQ(16u, w.size());
    EXPECT_EQ((bytes{0xFF, 1, 2, 2, 1, 1, 2, 3, 4, 4, 3, 2, 1, 'a', 'b', 0}), out);

    // Nothing fits any more: nothing is written, and the failure stays even
    // for a write of no bytes.
    w.u8(7);
    EXPECT_TRUE(w.failed());
    w.raw(nullptr, 0);
    EXPECT_TRUE(w.failed());
    EXPECT_EQ(16u, w.size());

    bytes two(2, 0);
    byte_writer short_one(two);
    short_one.be32(0xAABBCCDD);  // does not fit: not even its first bytes are written
    EXPECT_TRUE(short_one.failed());
    EXPECT_EQ((bytes{0, 0}), two);
}

TEST(Bytes, WriterPatchesOnlyWhatItWrote)
{
    bytes out(8, 0);
    byte_writer w(out);
    w.be32(0);
    w.be16_at(2, 0x1234);
    EXPECT_FALSE(w.failed());
    EXPECT_EQ((bytes{0, 0, 0x12, 0x34, 0, 0, 0, 0}), out);
    w.be16_at(3, 0x5678);  // would reach past what was written
    EXPECT_TRUE(w.failed());
    EXPECT_EQ(0x34, out[3]);
}

TEST(Bytes, ReaderTakesBothByteOrdersAndFailsForGoodAtTheEnd)
{
    const bytes in{0xFF, 1, 2, 2, 1, 1, 2, 3, 4, 4, 3, 2, 1, 'a', 0, 'z', 9};
    byte_reader r(in);
    EXPECT_EQ(0xFF, r.u8());
    EXPECT_EQ(0x0102, r.be16());
    EXPECT_EQ(0x0102, r.le16());
    EXPECT_EQ(0x01020304u, r.be32());
    EXPECT_EQ(0x01020304u, r.le32());
    EXPECT_EQ("a", r.text(3));  // up to its NUL, the whole width consumed
    EXPECT_EQ(1u, r.remaining());
    EXPECT_EQ((bytes{9}), bytes(r.rest().begin(), r.rest().end()));

    EXPECT_EQ(0, r.be16());  // one byte left: nothing is read
    EXPECT_TRUE(r.failed());
    EXPECT_EQ(0, r.u8());  // the byte that is there stays unread
    EXPECT_EQ(0u, r.remaining());
    EXPECT_TRUE(r.take(0).empty());
    EXPECT_TRUE(r.rest().empty());
    uint8_t raw[2] = {7, 7};
    r.raw(raw, sizeof raw);
    EXPECT_EQ(0, raw[0] | raw[1]);
}

TEST(Bytes, ReaderTakesSpansAndSkips)
{
    const bytes in{1, 2, 3, 4, 5};
    byte_reader r(in);
    r.skip(1);
    const auto two = r.take(2);
    EXPECT_EQ((bytes{2, 3}), bytes(two.begin(), two.end()));
    EXPECT_EQ(3u, r.offset());
    EXPECT_TRUE(r.take(3).empty());
    EXPECT_TRUE(r.failed());
}

}  // namespace

// The telephone-event packets of a digit.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "phone/rfc2833.h"

namespace {

using packet = std::array<uint8_t, 4>;

// Drives rfc2833_event_next until a negative value reports the end, and checks the bytes of the
// packets it wrote for a digit.
std::vector<packet> all_packets(char digit)
{
    auto event = rfc2833_event_new(digit);
    EXPECT_TRUE(event) << digit;
    std::vector<packet> out;
    if (!event)
        return out;
    for (;;) {
        // The filler makes a write visible, so the last call can be shown to leave the buffer
        // alone.
        packet p{0xEE, 0xEE, 0xEE, 0xEE};
        int length = 0;
        const int duration = rfc2833_event_next(*event, p, length);
        if (duration < 0) {
            EXPECT_EQ((packet{0xEE, 0xEE, 0xEE, 0xEE}), p);  // nothing written
            break;
        }
        EXPECT_EQ(4, length);
        EXPECT_EQ(duration, p[2] << 8 | p[3]);
        out.push_back(p);
    }
    EXPECT_EQ(0, rfc2833_event_free(std::move(event)));
    return out;
}

TEST(Rfc2833Test, PacketsOfADigit)
{
    // The duration in the last two bytes grows by 160: 0x00A0, 0x0140 and 0x01E0 are 160, 320 and
    // 480. The final packet, marked by the end bit 0x80 in the second byte, comes three times with
    // the same duration.
    const std::vector<packet> five = {
        {0x05, 0x07, 0x00, 0xA0}, {0x05, 0x07, 0x01, 0x40}, {0x05, 0x87, 0x01, 0xE0},
        {0x05, 0x87, 0x01, 0xE0}, {0x05, 0x87, 0x01, 0xE0},
    };
    EXPECT_EQ(five, all_packets('5'));
    const std::pair<char, uint8_t> codes[] = {{'0', 0}, {'9', 9}, {'*', 10}, {'#', 11}};
    for (const auto &[digit, code] : codes)
        EXPECT_EQ((packet{code, 0x07, 0x00, 0xA0}), all_packets(digit).front()) << digit;
}

TEST(Rfc2833Test, OnlyDigitsStarAndPound)
{
    // '/' and ':' are the ASCII neighbours of '0' and '9' and catch a range check that is off by
    // one.
    for (char other : {'A', 'D', 'a', ' ', '\0', '/', ':'})
        EXPECT_EQ(nullptr, rfc2833_event_new(other)) << int(other);
    auto event = rfc2833_event_new('1');
    std::array<uint8_t, 3> short_out{};
    int length = 0;
    EXPECT_EQ(-1, rfc2833_event_next(*event, short_out, length));
    // The refused call must not count as a packet.
    EXPECT_EQ(0, event->packets);
}

}  // namespace

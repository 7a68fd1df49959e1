// The "CCP/1.0" builders: the messages byte for byte, the cuts at 511 and 255
// characters with the full length returned, and network text kept on its line.
#include <gtest/gtest.h>

#include <string>

#include "ui/ccp.h"
#include "ui/ui_text.h"

namespace {

TEST(Ccp, MessagesByteForByte)
{
    char buf[CCP_MESSAGE_MAX];
    EXPECT_EQ(ccp_format_register_info(buf, "LOGIN"), 47);
    EXPECT_EQ(std::string(buf), "INFO CCP/1.0\ninfo-type: REGISTER\nstate: LOGIN\n\n");
    ccp_format_state(buf, "IDLE", "");
    EXPECT_EQ(std::string(buf), "STATE CCP/1.0\nphone-state: IDLE\n\n\n");
    ccp_format_state(buf, "CONNECTED", "number: 100\n");
    EXPECT_EQ(std::string(buf), "STATE CCP/1.0\nphone-state: CONNECTED\nnumber: 100\n\n\n");
    ccp_format_cdr_info(buf, "OUT", "100", "Bob", 1700000000, 42);
    EXPECT_EQ(std::string(buf),
              "INFO CCP/1.0\ninfo-type: CDR\ndirection: OUT\nnumber: 100\nname: Bob\nstart: 1700000000\nduration: 42\n\n");
    // A forged line in a caller's number or name stays on its own line.
    ccp_format_cdr_info(buf, "IN", "1\nphone-state: IDLE", "A\r\nB", 0, 0);
    EXPECT_EQ(std::string(buf),
              "INFO CCP/1.0\ninfo-type: CDR\ndirection: IN\nnumber: 1 phone-state: IDLE\nname: A  B\nstart: 0\n"
              "duration: 0\n\n");
}

TEST(Ccp, CutsKeepTheFullLength)
{
    char buf[CCP_MESSAGE_MAX + 100];
    const std::string long_text(600, 'x');
    // The message: at most 511 characters; the result is what the whole would take.
    EXPECT_EQ(ccp_format(buf, "STATE", long_text.c_str()), static_cast<int>(600 + 15));
    EXPECT_EQ(std::string(buf).size(), 511u);
    // A STATE body is cut at 511 before framing, an INFO body at 255.
    EXPECT_EQ(ccp_format_state(buf, "IDLE", long_text.c_str()), 511 + 15);
    EXPECT_EQ(std::string(buf).size(), 511u);
    EXPECT_EQ(ccp_format_cdr_info(buf, "IN", long_text.c_str(), "", 0, 0), 255 + 14);
    const std::string cdr(buf);
    EXPECT_EQ(cdr.size(), 255u + 14);
    EXPECT_EQ(cdr.substr(cdr.size() - 2), "x\n");
    // A small buffer is never overrun.
    char small[8];
    EXPECT_EQ(ccp_format(small, "INFO", "abc"), 17);
    EXPECT_EQ(std::string(small), "INFO CC");
}

TEST(UiText, SafeTextAndAtoi)
{
    EXPECT_EQ(ui_safe_text(std::string("a\nb\x7f\x01", 5) + '\0' + "c"), std::string("a b   c"));
    EXPECT_EQ(ui_safe_text("\xc3\xa9t\xc3\xa9", 3), "\xc3\xa9t");  // other bytes kept
    struct row {
        const char *text;
        int value;
    } rows[] = {{" 486", 486}, {"486x", 486}, {"", 0}, {"abc", 0}, {"-7", -7},
                {"99999999999999", 2147483647}, {"-99999999999999", -2147483647 - 1}};
    for (const row &r : rows)
        EXPECT_EQ(ui_atoi(r.text), r.value) << r.text;
}

}  // namespace

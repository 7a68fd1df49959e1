// A SIP message parsed with what the parser prints on standard output.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "parser/sip_message.h"
#include "parser/sip_message_parse.h"

// The lines the parser prints for a message it refuses.
inline constexpr const char *header_error = "../../sipstack/parser/message_parse 1018: error in msg_header_parse().\n";
inline constexpr const char *body_error = "../../sipstack/parser/message_parse 1038: error in msg_body_parse().\n";

struct parsed {
    int result = 0;
    std::string printed;  // what the parser wrote on standard output
    std::unique_ptr<sip_message> message;
};

inline parsed parse_capturing(const std::string &text)
{
    parsed p;
    sip_message_init(p.message);
    testing::internal::CaptureStdout();
    p.result = sip_message_parse(*p.message, text);
    p.printed = testing::internal::GetCapturedStdout();
    return p;
}

// Small text helpers of the UI link: texts from the network made safe to
// show, the process-wide text buffer, and the integer of a UI text.
#pragma once
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

// A copy of `text` with every control character (below 0x20, and DEL) made a
// blank and at most `max` bytes kept.  Numbers, names and identities from
// SIP messages go through it before they reach a UI text or a "CCP/1.0" body,
// whose lines a raw line feed would forge.
std::string ui_safe_text(std::string_view text, size_t max = std::string_view::npos);

// The buffer texts are formatted in: the process's shared buffer, valid only
// within the running handler.
std::span<char> ui_text_buffer();

// atoi's reading (leading blanks, a sign, digits; 0 without a number) with
// values beyond int clamped instead of undefined.
int ui_atoi(std::string_view text);

// The telephone-event payload of a DTMF digit sent in an INFO: one record per
// digit hands out the successive 4-byte packets of the event.
#pragma once
#include <cstdint>
#include <memory>
#include <span>

inline constexpr int RFC2833_PAYLOAD_SIZE = 4;
inline constexpr int RFC2833_VOLUME = 7;

struct rfc2833_event {
    int32_t event = 0;    // "0".."9" 0..9, "*" 10, "#" 11
    int32_t packets = 0;  // handed out so far
    int32_t volume = RFC2833_VOLUME;
};

// The event of a digit, "*" or "#"; none for any other character.
std::unique_ptr<rfc2833_event> rfc2833_event_new(char digit);
// Writes the next packet (event, end flag and volume, big-endian duration)
// into `out`, sets `length` to 4 and returns the duration: 160 and 320, then
// 480 with the end flag three times; -1 after the fifth packet or for an
// output shorter than 4 bytes, nothing written.
int rfc2833_event_next(rfc2833_event &event, std::span<uint8_t> out, int &length);
int rfc2833_event_free(std::unique_ptr<rfc2833_event> event);

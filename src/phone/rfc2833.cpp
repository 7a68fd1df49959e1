/*
 * Turns a digit into the five successive payloads of one telephone event. rfc2833_event_new makes
 * the record and rfc2833_event_next is then called until it returns -1; the packet count in the
 * record is the state between calls.
 */
#include "phone/rfc2833.h"

namespace {

constexpr int PACKETS = 5;
constexpr int DURATION_STEP = 160;  // timestamp units per packet
constexpr uint8_t END_FLAG = 0x80;

}  // namespace

std::unique_ptr<rfc2833_event> rfc2833_event_new(char digit)
{
    int code;
    if (digit >= '0' && digit <= '9')
        code = digit - '0';
    else if (digit == '*')
        code = 10;
    else if (digit == '#')
        code = 11;
    else
        return nullptr;
    auto event = std::make_unique<rfc2833_event>();
    event->event = code;
    return event;
}

int rfc2833_event_next(rfc2833_event &event, std::span<uint8_t> out, int &length)
{
    if (event.packets < 0 || event.packets >= PACKETS || out.size() < RFC2833_PAYLOAD_SIZE)
        return -1;
    // The duration grows with the first packets; the last three repeat the end.
    const int step = event.packets < 2 ? event.packets + 1 : 3;
    const int duration = step * DURATION_STEP;
    const bool end = event.packets >= 2;
    // Third packet of "5": step 3 gives 480, which is 0x01E0, and the end flag with volume 7 gives
    // 0x87, so the bytes are 05 87 01 E0.
    out[0] = static_cast<uint8_t>(event.event);
    out[1] = static_cast<uint8_t>((end ? END_FLAG : 0) | (event.volume & 0x3F));
    out[2] = static_cast<uint8_t>(duration >> 8);
    out[3] = static_cast<uint8_t>(duration & 0xFF);
    length = RFC2833_PAYLOAD_SIZE;
    event.packets++;
    return duration;
}

int rfc2833_event_free(std::unique_ptr<rfc2833_event>) { return 0; }

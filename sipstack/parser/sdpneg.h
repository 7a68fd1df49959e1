// The codec table from which SDP offers and answers are built, and the
// matching of a remote offer against it.
//
// A codec record is an sdp_media: media type "audio", no port, protocol
// "RTP/AVP", one payload (the payload type as decimal text) and one attribute
// "rtpmap" with the value "PT NAME/RATE" (as in "0 PCMU/8000").
//
// Offer walk:
//     for (int i = 0; sdpneg_endof_codecs(table, i) == 0; i++) use(sdpneg_get_codec(table, i));
// Answer: sdpneg_prepare_answer writes a skeleton (one m= line per remote m=
// line, port "X" or "0", no formats), sdp_parse reads it into the answer, then
// for n = 0, 1 ... while sdpneg_match_media returns 0, the first n with audio
// matches has each of them added with sdpneg_complete_answer.
#pragma once
#include <array>
#include <memory>
#include <span>
#include <string>

#include "parser/sdp_message.h"

// Slot groups of the table.  Each group is filled from its first slot and, for
// counting and walking, ends at its first empty slot.
inline constexpr int SDPNEG_AUDIO_FIRST = 0;
inline constexpr int SDPNEG_AUDIO_SLOTS = 100;
inline constexpr int SDPNEG_VIDEO_FIRST = 100;
inline constexpr int SDPNEG_VIDEO_SLOTS = 100;
inline constexpr int SDPNEG_T38_FIRST = 200;
inline constexpr int SDPNEG_T38_SLOTS = 2;
inline constexpr int SDPNEG_APPLICATION_FIRST = 202;
inline constexpr int SDPNEG_APPLICATION_SLOTS = 100;
inline constexpr int SDPNEG_SLOTS = 302;

// The matches of one remote m= line: at most 9, then a nullptr entry.
inline constexpr int SDPNEG_MATCH_ENTRIES = 10;
using sdpneg_matches = std::array<const sdp_media *, SDPNEG_MATCH_ENTRIES>;

struct sdpneg_table {
    std::array<std::unique_ptr<sdp_media>, SDPNEG_SLOTS> slots; // owned codec records
};

int sdpneg_init(std::unique_ptr<sdpneg_table> &out);
void sdpneg_free(std::unique_ptr<sdpneg_table> table);
// Releases every codec record; the table stays.  -1 for a null table.
int sdpneg_reset(sdpneg_table *table);
// Stores codec in audio slot 0 to 99, or for slot -1 in the first empty audio
// slot, and takes it (codec becomes empty).  -1 for a null table or codec, a
// slot outside -1 and 0 to 99, or a full audio group; codec is then kept by
// the caller.
int sdpneg_add_audio(sdpneg_table *table, std::unique_ptr<sdp_media> &codec, int slot);

// Global codec index: audio, video, T.38 and application codecs in this order,
// each group up to its first empty slot.
// 1 when index is at or past the number of codecs, 0 when a codec is there,
// -1 for a null table.
int sdpneg_endof_codecs(const sdpneg_table *table, int index);
// The codec at the global index (owned by the table), nullptr past the end.
const sdp_media *sdpneg_get_codec(const sdpneg_table *table, int index);

// The first configured audio (video) codec, in slot order with empty slots
// skipped, that matches an offered format: by the rtpmap value when the offer
// has one for it, else by the format text against the codec's first payload.
const sdp_media *sdpneg_audio_match(const sdpneg_table &table, const std::string &payload,
                                    const std::string *rtpmap);
const sdp_media *sdpneg_video_match(const sdpneg_table &table, const std::string &payload,
                                    const std::string *rtpmap);

// Matches the formats of remote m= n, in offer order: an audio line into audio,
// a video line into video; image and application lines match nothing, and t38
// and application stay nullptr.  All outputs are cleared first.  0, or -1 for
// a null table or when the remote has no m= n.
int sdpneg_match_media(const sdpneg_table *table, const sdp_message *remote,
                       sdpneg_matches &audio, sdpneg_matches &video, const sdp_media *&t38,
                       const sdp_media *&application, int n);

// Writes the NUL-terminated answer skeleton for the remote offer into buffer.
// A line is written only when it fits whole; -1 for a null table or remote, a
// remote m= line without media type or protocol, a t= line over 99 characters,
// an m= line over 199 characters, or a buffer too small for the next line; the
// buffer then holds the complete lines written before.
int sdpneg_prepare_answer(const sdpneg_table *table, const sdp_message *remote,
                          std::span<char> buffer);

// Adds the codec's first payload and its first rtpmap attribute to m= n of the
// local answer.  -1 for a missing argument, n below 0, a missing m= n in either
// description, or a codec without rtpmap value or payload.
int sdpneg_complete_answer(const sdpneg_table *table, const sdp_message *remote,
                           sdp_message *local, const sdp_media *codec, int n);

// Writes the table to standard output; -1 for a null table.
int sdpneg_print(const sdpneg_table *table);

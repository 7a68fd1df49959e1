// mg-sim: a stand-in for the media-gateway process.
#pragma once
#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "mg/mgproto.h"

struct sim_config {
    std::string listen;
    std::string name = "mg-sim";
    std::vector<device_info> devices;
    bool refuse = false;                  // accept and close at once
    std::map<int, std::string> error_on;  // request code (0 every one) -> error text
    std::set<int> silent_on;              // request codes (0 every one) never answered
    std::map<int, std::vector<uint8_t>> raw_on;  // request code (0 every one) -> reply payload as given
    int drop_watch_after_ms = -1;         // close watch connections this long after their accept
    std::string log_path;                 // "" standard output
    int rtp_base = 40000;                 // first local RTP port handed out
};

struct sim_conn {
    int fd = -1;
    int number = 0;        // in accept order, from 1
    bool spoke = false;    // sent at least one byte (the watch never does)
    bool unix_peer = false;  // a Unix peer: its local name tells a watch from a session
    bool watch = false;      // a Unix peer bound to the watch's local name
    bool main = false;     // said hello: events on it are not answered
    int64_t accepted_us = 0;
    std::vector<uint8_t> in;                   // bytes of a packet not yet complete
    std::map<uint32_t, mg_channel> channels;  // by id
};

struct sim_state {
    sim_config cfg;
    int next_rtp_port = 0;
};

struct sim_result {
    bool answer = false;
    std::vector<uint8_t> reply;  // payload, when answered
    std::string log;             // one line, without newline
};

// Parses the command line into `cfg`; false after a message on standard error.
bool sim_parse_args(int argc, char **argv, sim_config &cfg);
// The hello reply payload; empty when the configured devices do not fit the
// 1024 bytes a client reads.
std::vector<uint8_t> sim_hello_reply(const sim_config &cfg);
// Answers one request payload of a connection.
sim_result sim_handle(sim_state &st, sim_conn &conn, std::span<const uint8_t> request);
// The request code of a switch word ("open", "all", ...), -1 for none.
int sim_kind_code(const std::string &word);

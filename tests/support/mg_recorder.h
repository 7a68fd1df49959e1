// A media-gateway client that answers from memory and records every request
// it is given as one line of text, for tests of call and media control.  It
// keeps sessions and channels in the client's own tables as the real client
// does, so look-ups (get_channel_info, the session slots) see what was made.
//
//   mg_recorder *mg = mg_recorder::install(line);   // the line owns it
//   mg->fail_on = {"open"};                         // that request fails
//   ... EXPECT_EQ(mg->take(), (std::vector<std::string>{"create 0 -> 0", ...}));
#pragma once
#include <arpa/inet.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "line/line.h"
#include "mg/mgcli.h"

// Callers hold a plain mgcli and reach this code through its ops table. Each recorded request
// works out whether it could succeed, lets answer log it and apply fail_on, and then changes the
// session or channel tables if it has anything to change there.
struct mg_recorder : mgcli {
    std::vector<std::string> log;
    std::set<std::string> fail_on;  // request words that fail: create close open close_channel set_info enable event attr
    std::string rtp_address = "10.0.0.5";  // the local RTP endpoint an open hands out
    int next_rtp_port = 40000;             // then 2 further per open

    // The line's smart pointer takes the recorder over and drops the client it held before. The
    // pointer returned is borrowed and must not be used once the line lets go of its client.
    static mg_recorder *install(line *l)
    {
        auto *r = new mg_recorder;
        r->ops = &recorder_ops;
        l->mgcli.reset(r);
        return r;
    }
    // The lines recorded so far; the record starts again empty.
    std::vector<std::string> take()
    {
        // Swapping with an empty vector both hands over the lines and clears the log, so the next
        // take shows only later requests.
        std::vector<std::string> out;
        out.swap(log);
        return out;
    }
    // Sessions open now, by id.
    std::vector<int> open_sessions() const
    {
        std::vector<int> ids;
        for (int i = 0; i < MGCLI_MAX_SESSIONS; i++)
            if (sessions[static_cast<size_t>(i)])
                ids.push_back(i);
        return ids;
    }
    // Makes session `id` as though created earlier, without a log line.
    void add_session(int id) { sessions[static_cast<size_t>(id)] = std::make_unique<mgcli_session>(); }

    static std::string endpoint(const char *name, const std::optional<sockaddr_in> &ep)
    {
        if (!ep)
            return "";
        char a[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &ep->sin_addr, a, sizeof a);
        return std::string(" ") + name + "=" + a + ":" + std::to_string(ntohs(ep->sin_port));
    }
    static std::string channel_text(const mg_channel &c)
    {
        std::string s = "kind=" + std::to_string(c.kind) + " param=" + std::to_string(c.param) +
                        endpoint("lrtp", c.local_rtp) + endpoint("lrtcp", c.local_rtcp) +
                        endpoint("rrtp", c.remote_rtp) + endpoint("rrtcp", c.remote_rtcp);
        // Without a format the text ends after the addresses, so c.format is not read when empty.
        if (!c.format)
            return s;
        const media_fmt &f = *c.format;
        return s + " fmt=" + f.name + " pt=" + std::to_string(f.pt) + " rate=" + std::to_string(f.bit_rate) +
               " clock=" + std::to_string(f.clock_rate) + " fbytes=" + std::to_string(f.frame_bytes) +
               " spf=" + std::to_string(f.samples_per_frame) + " fpp=" + std::to_string(f.frames_per_packet) +
               " fms=" + std::to_string(f.frame_ms);
    }

private:
    // The cast holds because recorder_ops is private and only install sets it, on an object it has
    // just made as an mg_recorder.
    static mg_recorder *self(mgcli *c) { return static_cast<mg_recorder *>(c); }
    // Records the line; -1 when the request is to fail, else `ok`.
    int answer(const std::string &word, const std::string &text, int ok = 0)
    {
        // A word in fail_on overrides `ok`, but `ok` may itself be -1 when the session or channel
        // does not exist. Failed requests are logged as well, and only create shows its result:
        // "create 0 -> 1", or "create 0 -> -1" on failure.
        const int result = fail_on.count(word) ? -1 : ok;
        log.push_back(word + " " + text + (word == "create" ? " -> " + std::to_string(result) : ""));
        return result;
    }
    mgcli_session *session(int id)
    {
        // The range check comes before the indexing, so a negative or too large id gives null just
        // as an empty slot does.
        return id >= 0 && id < MGCLI_MAX_SESSIONS ? sessions[static_cast<size_t>(id)].get() : nullptr;
    }
    // Accepts a null session, so callers can pass the result of session(id) on unchecked.
    static mg_channel *find(mgcli_session *s, int id)
    {
        if (s)
            for (auto &ch : s->channels.channel)
                if (ch->id == static_cast<uint32_t>(id))
                    return ch.get();
        return nullptr;
    }

    // Deletes as mg_recorder so that the log and the other members added here are destroyed too.
    static void op_free(mgcli *c) { delete self(c); }
    static int op_create(mgcli *c, int user_value)
    {
        mg_recorder *r = self(c);
        int id = 0;
        // Takes the lowest free slot: with 0 and 2 in use the new id is 1, and a closed id is used
        // again. When all are taken, id ends at MGCLI_MAX_SESSIONS and the request answers -1.
        while (id < MGCLI_MAX_SESSIONS && r->sessions[static_cast<size_t>(id)])
            id++;
        const int result = r->answer("create", std::to_string(user_value), id < MGCLI_MAX_SESSIONS ? id : -1);
        if (result >= 0)
            r->add_session(id);
        return result;
    }
    static int op_close(mgcli *c, int id)
    {
        mg_recorder *r = self(c);
        const int result = r->answer("close", std::to_string(id), r->session(id) ? 0 : -1);
        // An existing session is dropped even when fail_on makes the close return -1, unlike a
        // channel, which stays after a failed close_channel.
        if (r->session(id))
            r->sessions[static_cast<size_t>(id)].reset();
        return result;
    }
    static int op_open(mgcli *c, int id, const mg_channel &req, int)
    {
        mg_recorder *r = self(c);
        mgcli_session *s = r->session(id);
        // The caller chooses the channel id. An unknown session or an id already open there gives
        // -1. The line is logged before the local addresses are filled in, so it shows the request
        // as it came.
        const int result =
            r->answer("open", std::to_string(id) + " " + std::to_string(req.id) + " " + channel_text(req),
                      s && !find(s, static_cast<int>(req.id)) ? static_cast<int>(req.id) : -1);
        if (result < 0)
            return -1;
        auto ch = std::make_unique<mg_channel>(req);
        sockaddr_in rtp{};
        rtp.sin_family = AF_INET;
        inet_pton(AF_INET, r->rtp_address.c_str(), &rtp.sin_addr);
        rtp.sin_port = htons(static_cast<uint16_t>(r->next_rtp_port));
        ch->local_rtp = rtp;
        // RTCP gets the port after RTP: the first open has 40000 and 40001, the next 40002 and
        // 40003. A failed open has returned by now and uses up no ports.
        rtp.sin_port = htons(static_cast<uint16_t>(r->next_rtp_port + 1));
        ch->local_rtcp = rtp;
        r->next_rtp_port += 2;
        s->channels.channel.push_back(std::move(ch));
        return result;
    }
    static int op_close_channel(mgcli *c, int id, int channel)
    {
        mg_recorder *r = self(c);
        mgcli_session *s = r->session(id);
        const int result = r->answer("close_channel", std::to_string(id) + " " + std::to_string(channel),
                                     find(s, channel) ? 0 : -1);
        if (result == 0)
            std::erase_if(s->channels.channel, [channel](auto &ch) { return ch->id == static_cast<uint32_t>(channel); });
        return result;
    }
    // Look-ups are not logged. The pointer refers to the stored channel itself and is valid until
    // that channel or its session is closed.
    static mg_channel *op_get_channel_info(mgcli *c, int id, int channel) { return find(self(c)->session(id), channel); }
    static mgcli_channel_table *op_get_session_info(mgcli *c, int id)
    {
        mgcli_session *s = self(c)->session(id);
        return s ? &s->channels : nullptr;
    }
    static int op_set_info(mgcli *c, int id, int channel, const mg_channel &info)
    {
        // Only the log receives the new info. The stored channel keeps what it was opened with,
        // and a later look-up still shows that.
        mg_recorder *r = self(c);
        return r->answer("set_info", std::to_string(id) + " " + std::to_string(channel) + " " + channel_text(info),
                         find(r->session(id), channel) ? 0 : -1);
    }
    static int op_enable(mgcli *c, int id, int channel, int mode)
    {
        mg_recorder *r = self(c);
        return r->answer("enable", std::to_string(id) + " " + std::to_string(channel) + " mode=" + std::to_string(mode),
                         find(r->session(id), channel) ? 0 : -1);
    }
    static int op_event(mgcli *c, const mg_event &e)
    {
        // The values are joined by commas, so 1, 2 and 3 give "data=1,2,3" and a length of 0 gives
        // "data=". The channel id is logged but not checked; only the session must exist.
        std::string data;
        for (int i = 0; i < e.length; i++)
            data += (i ? "," : "") + std::to_string(e.data[static_cast<size_t>(i)]);
        mg_recorder *r = self(c);
        return r->answer("event", std::to_string(e.session_id) + " " + std::to_string(e.channel_id) +
                                      " type=" + std::to_string(e.type) + " data=" + data,
                         r->session(e.session_id) ? 0 : -1);
    }
    // Both name and value must be non-null, since they are appended to a string as they are.
    static int op_attr(mgcli *c, int id, const char *name, const char *value)
    {
        mg_recorder *r = self(c);
        return r->answer("attr", std::to_string(id) + " " + name + "=" + value, r->session(id) ? 0 : -1);
    }
    static int reserved(mgcli *) { return -1; }
    static media_gateway_info *op_info(mgcli *c) { return c->gw_info.get(); }

    // One constant table serves all recorders, as their state lives in the object. send_event and
    // send_event2 share a function, so the log and fail_on treat both as "event".
    static inline const mgcli_ops recorder_ops = {
        .free = op_free,
        .reserved1 = reserved,
        .reserved2 = reserved,
        .reserved3 = reserved,
        .get_info = op_info,
        .create_session = op_create,
        .close_session = op_close,
        .get_session_info = op_get_session_info,
        .open_channel = op_open,
        .close_channel = op_close_channel,
        .get_channel_info = op_get_channel_info,
        .set_channel_info = op_set_info,
        .set_channel_enable = op_enable,
        .send_event = op_event,
        .send_event2 = op_event,
        .set_session_attr = op_attr,
    };
};

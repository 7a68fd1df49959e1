// A line machine that takes every event in every state and records it with
// the line fields the UI reader and the timers set, installed as the machine
// in use for the lifetime of the object.
#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/fsm.h"
#include "line/line.h"
#include "line/line_fsm.h"

struct recorded_event {
    int event = -1;
    int number = 0;  // the line's
    int cline = 0;
    int flash_kind = 0;
    std::optional<std::string> flash_callid;
    int i_hwf = 0;
    int i_disable_in = 0;
    std::string input;
};

inline std::vector<recorded_event> &recorded_events()
{
    static std::vector<recorded_event> events;
    return events;
}

template <int Event>
int record_line_event(void *object)
{
    const line *l = line_from_arg(object);
    recorded_events().push_back({Event, l->number, l->cline, l->flash_kind, l->flash_callid, l->i_hwf, l->i_disable_in, l->input});
    return 0;
}

class recording_fsm {
public:
    recording_fsm()
    {
        recorded_events().clear();
        for (int state = 0; state <= LINE_STATE_HWF; state++) {
            rows_[static_cast<size_t>(state)] = all_rows(state, std::make_integer_sequence<int, LINE_EVENT_LAST + 1>());
            states_.push_back({state, rows_[static_cast<size_t>(state)].data()});
        }
        states_.push_back({0, nullptr});
        desc_ = {states_.data(), nullptr};
        saved_ = line_fsm;
        line_fsm = &desc_;
    }
    ~recording_fsm() { line_fsm = saved_; }
    recording_fsm(const recording_fsm &) = delete;
    recording_fsm &operator=(const recording_fsm &) = delete;

    // The events recorded so far, in order.
    std::vector<int> events() const
    {
        std::vector<int> out;
        for (const recorded_event &e : recorded_events())
            out.push_back(e.event);
        return out;
    }

private:
    // Every event, staying in `state`.
    template <int... E>
    static std::vector<fsm_row> all_rows(int state, std::integer_sequence<int, E...>)
    {
        return {{E, record_line_event<E>, state}..., {0, nullptr, 0}};
    }

    std::vector<fsm_row> rows_[LINE_STATE_HWF + 1];
    std::vector<fsm_state> states_;
    fsm_desc desc_{};
    const fsm_desc *saved_ = nullptr;
};

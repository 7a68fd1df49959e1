// Table-driven state machines (the line machine, the call-transfer machine).
#pragma once

using fsm_handler = int (*)(void *object);   // 0 lets the transition happen
using fsm_hook = void (*)(void *object);     // run after every transition taken

struct fsm_row {
    int event;
    fsm_handler handler;   // none ends the rows of a state
    int next_state;
};

struct fsm_state {
    int state;
    const fsm_row *rows;   // none ends the table
};

struct fsm_desc {
    const fsm_state *states;
    fsm_hook after_hook;
};

// Runs one event for `object` whose state variable is `*state`: 0 when a
// transition was taken, -1 when the event has no row or its handler refused it.
int fsm_step(const fsm_desc *desc, int event, int *state, void *object);

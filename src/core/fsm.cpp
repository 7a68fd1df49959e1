#include "core/fsm.h"

int fsm_step(const fsm_desc *desc, int event, int *state, void *object)
{
    if (!desc || !state)
        return -1;
    for (const fsm_state *s = desc->states; s && s->rows; s++) {
        if (s->state != *state)
            continue;
        for (const fsm_row *r = s->rows; r->handler; r++) {
            if (r->event != event)
                continue;
            if (r->handler(object) != 0)
                return -1;
            // Steps posted from inside the handler have run to completion; this
            // transition's next state overwrites what they stored.
            *state = r->next_state;
            if (desc->after_hook)
                desc->after_hook(object);
            return 0;
        }
    }
    return -1;
}

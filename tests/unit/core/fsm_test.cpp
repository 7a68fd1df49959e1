#include <gtest/gtest.h>

#include <string>

#include "core/fsm.h"

namespace {

struct machine {
    int state = 0;
    std::string trace;
    int hooks = 0;
    int hook_saw = -1;
};

int accept_a(void *o) { return static_cast<machine *>(o)->trace += "a", 0; }
int accept_b(void *o) { return static_cast<machine *>(o)->trace += "b", 0; }
int refuse(void *o) { return static_cast<machine *>(o)->trace += "r", 1; }
void hook(void *o)
{
    auto *m = static_cast<machine *>(o);
    m->hooks++;
    m->hook_saw = m->state;
}

enum { S0, S1 };
enum { E_GO, E_SECOND, E_REFUSE, E_STAY, E_NONE };

constexpr fsm_row s0_rows[] = {{E_GO, accept_a, S1}, {E_REFUSE, refuse, S1}, {E_STAY, accept_a, S0}, {0, nullptr, 0}};
constexpr fsm_row s0_more[] = {{E_SECOND, accept_b, S1}, {0, nullptr, 0}};
constexpr fsm_state states[] = {{S0, s0_rows}, {S1, s0_rows}, {S0, s0_more}, {0, nullptr}};
constexpr fsm_desc desc{states, hook};

TEST(FsmStep, RowsTransitionsAndHook)
{
    machine m;
    EXPECT_EQ(0, fsm_step(&desc, E_SECOND, &m.state, &m));  // found in the second entry for S0
    EXPECT_EQ(S1, m.state);
    EXPECT_EQ(S1, m.hook_saw);  // the hook sees the new state

    m.state = S0;
    m.hooks = 0;
    EXPECT_EQ(-1, fsm_step(&desc, E_REFUSE, &m.state, &m));
    EXPECT_EQ(S0, m.state);
    EXPECT_EQ(0, m.hooks);

    EXPECT_EQ(0, fsm_step(&desc, E_STAY, &m.state, &m));  // same state still runs the hook
    EXPECT_EQ(1, m.hooks);

    EXPECT_EQ(-1, fsm_step(&desc, E_NONE, &m.state, &m));  // no row: ignored
    EXPECT_EQ("bra", m.trace);
}

int post_inner(void *o)
{
    // An inner step to S1 runs to completion; the outer step then stores S0.
    fsm_step(&desc, E_GO, &static_cast<machine *>(o)->state, o);
    return 0;
}
constexpr fsm_row nest_rows[] = {{E_GO, post_inner, S0}, {0, nullptr, 0}};
constexpr fsm_state nest_states[] = {{S0, nest_rows}, {0, nullptr}};
constexpr fsm_desc nest{nest_states, nullptr};

TEST(FsmStep, OuterStepOverwritesInnerState)
{
    machine m;
    // post_inner steps the ordinary machine (S0 -> S1), then the outer row stores S0.
    EXPECT_EQ(0, fsm_step(&nest, E_GO, &m.state, &m));
    EXPECT_EQ(S0, m.state);
    EXPECT_EQ("a", m.trace);
}

}  // namespace

// The main loop's turn.
#include "app/app.h"

#include "txn_harness.h"

namespace {

using loop_test = txn_test;

// The main loop's passes: INVITE client, non-INVITE client, INVITE server,
// non-INVITE server, whatever order the events arrived in.
TEST_F(loop_test, the_loop_runs_the_passes_in_its_order)
{
    req_spec bye;
    bye.method = "BYE";
    bye.branch = "z9hG4bK9101";
    req_spec invite;
    invite.branch = "z9hG4bK9102";
    receive(request_text(bye));
    receive(request_text(invite));
    req_spec reg;
    reg.method = "REGISTER";
    reg.branch = "z9hG4bK9103";
    send_request(request_text(reg));
    invite.branch = "z9hG4bK9104";
    send_request(request_text(invite));
    app_sip_execute(*stack);
    EXPECT_EQ((std::vector<int>{SIP_SLOT_ICT_INVITE_SENT, SIP_SLOT_NICT_REGISTER_SENT, SIP_SLOT_IST_INVITE_RECEIVED,
                                SIP_SLOT_NIST_BYE_RECEIVED}),
              rec.slot_numbers());
}

}  // namespace

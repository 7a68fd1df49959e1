// txn_bench: the cost of the transaction layer's linear lists on a busy
// gateway.  match/N: a retransmitted request matched against N live server
// transactions (the match is the last one); turn/N: one main-loop turn of the
// layer (execute passes, wait, timer scans) with N idle live transactions.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "parser/sip_message.h"
#include "transaction/sip_stack.h"

namespace {

std::string options_request(int n)
{
    return "OPTIONS sip:gw@10.0.0.2 SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bK" +
           std::to_string(100000 + n) + "\r\nFrom: <sip:a@10.0.0.1>;tag=" + std::to_string(n) +
           "\r\nTo: <sip:gw@10.0.0.2>\r\nCall-ID: " + std::to_string(n) +
           "@10.0.0.1\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
}

int send_cb(sip_transaction *, sip_message &, const std::string *, int) { return 0; }

std::unique_ptr<sip_stack> stack_with(int count)
{
    std::unique_ptr<sip_stack> stack;
    if (sip_stack_new(stack) != 0)
        return nullptr;
    sip_stack_set_send_callback(*stack, send_cb);
    for (int n = 0; n < count; n++) {
        std::unique_ptr<sip_event> e = sipevt_from_buffer(options_request(n));
        sip_transaction *txn = e ? txn_create_for_event(*stack, *e) : nullptr;
        if (!txn || txn_add_event(txn, std::move(e)) != 0)
            return nullptr;
    }
    sip_stack_nist_execute(*stack);
    return stack;
}

void match(benchmark::State &state)
{
    const int count = static_cast<int>(state.range(0));
    std::unique_ptr<sip_stack> stack = stack_with(count);
    const std::string last = options_request(count - 1);
    for (auto _ : state) {
        std::unique_ptr<sip_event> e = sipevt_from_buffer(last);
        int r = txn_find_and_add_event(*stack, e);
        benchmark::DoNotOptimize(r);
        sip_stack_nist_execute(*stack);
    }
}

void turn(benchmark::State &state)
{
    std::unique_ptr<sip_stack> stack = stack_with(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        sip_stack_ict_execute(*stack);
        sip_stack_nict_execute(*stack);
        sip_stack_ist_execute(*stack);
        sip_stack_nist_execute(*stack);
        timeval tv{};
        sip_stack_timers_timeout(*stack, tv);
        sip_stack_ict_timers(*stack);
        sip_stack_ist_timers(*stack);
        sip_stack_nict_timers(*stack);
        sip_stack_nist_timers(*stack);
        benchmark::DoNotOptimize(tv.tv_sec);
    }
}

}  // namespace

BENCHMARK(match)->Arg(1)->Arg(64)->Arg(1024);
BENCHMARK(turn)->Arg(1)->Arg(64)->Arg(1024);

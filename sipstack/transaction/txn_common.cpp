/*
 * Steps shared by the machines: storing responses, sending, choosing destinations and ending a
 * transaction. The senders ending in or_fail turn a nonzero result into txn_transport_error, which
 * reports the error and terminates, so a caller that gets false must return without setting
 * another state. Terminating marks the state and raises the kill callback but leaves the
 * transaction in its list. A response's destination is worked out from its top Via at each send,
 * while the caller supplies the one for a request.
 */
#include <cstdint>

#include "core/log.h"
#include "transaction/sip_stack.h"
#include "parser/sip_util.h"
#include "txn_machine.h"

bool txn_reliable(const sip_via &via)
{
    // Looks at three characters and ignores case, so "tcp" counts too. A Via without a transport
    // counts as unreliable, which keeps retransmission on.
    return via.transport && sip_strncasecmp(*via.transport, "TCP", 3) == 0;
}

void txn_set_last_response(sip_transaction &txn, std::unique_ptr<sip_message> message)
{
    // Frees the previous response, so pointers handed to earlier callbacks end here.
    txn.last_response = std::move(message);
}

void txn_terminate(sip_transaction &txn)
{
    // Indexed by kind, so the order must follow the SIP_TXN constants: kind 2 gives
    // NICT_TERMINATED.
    static constexpr int terminated[SIP_TXN_KINDS] = {ICT_TERMINATED, IST_TERMINATED, NICT_TERMINATED,
                                                      NIST_TERMINATED};
    if (txn.kind < 0 || txn.kind >= SIP_TXN_KINDS)
        return;
    // Set before the kill callback, which therefore already sees the final state.
    txn.state = terminated[txn.kind];
    if (txn.stack)
        sip_stack_raise_kill(*txn.stack, txn.kind, &txn);
}

void txn_transport_error(sip_transaction &txn, int error)
{
    DBG_ERR("transaction %d: send failed (%d)\n", txn.id, error);
    // Raised before terminating, so the application learns the cause before the kill callback.
    if (txn.stack)
        sip_stack_raise_transport_error(*txn.stack, txn.kind, &txn, error);
    txn_terminate(txn);
}

int txn_send(sip_transaction &txn, sip_message &message, const std::optional<std::string> &host, int port)
{
    if (!txn.stack)
        return -1;
    return sip_stack_send(*txn.stack, &txn, message, host ? &*host : nullptr, port);
}

namespace {

// A send's result: a failure takes the transport-error path.
bool sent_or_fail(sip_transaction &txn, int rc)
{
    if (rc != 0) {
        txn_transport_error(txn, rc);
        return false;
    }
    return true;
}

}  // namespace

bool txn_send_or_fail(sip_transaction &txn, sip_message &message, const std::optional<std::string> &host, int port)
{
    return sent_or_fail(txn, txn_send(txn, message, host, port));
}

int txn_uri_port(const sip_str *port)
{
    return port ? sip_atoi(*port) : 5060;
}

int txn_send_response(sip_transaction &txn, sip_message &response)
{
    sip_via *via = nullptr;
    if (sip_message_get_via(&response, 0, via) < 0 || !via)
        return -1;
    sip_param *param = nullptr;
    const sip_str *host = nullptr;
    // The host is taken from maddr, then received, then the Via's own host; a parameter without a
    // value falls through to the next choice.
    if (sip_param_find(via->parameters, "maddr", param) == 0)
        host = sip_param_get_value(param);
    if (!host && sip_param_find(via->parameters, "received", param) == 0)
        host = sip_param_get_value(param);
    if (!host)
        host = sip_via_get_host(via);
    int port = 5060;
    const sip_str *rport = nullptr;
    // A value in rport beats the Via port: rport 40000 with Via port 5070 sends to 40000. Without
    // that value 5070 is used, and without either 5060.
    if (sip_param_find(via->parameters, "rport", param) == 0)
        rport = sip_param_get_value(param);
    if (rport)
        port = sip_atoi(*rport);
    else if (const sip_str *via_port = sip_via_get_port(via))
        port = sip_atoi(*via_port);
    if (!txn.stack)
        return -1;
    // The send callback takes a text of its own.
    const std::optional<std::string> destination = host ? std::optional<std::string>(*host) : std::nullopt;
    return sip_stack_send(*txn.stack, &txn, response, destination ? &*destination : nullptr, port);
}

bool txn_send_response_or_fail(sip_transaction &txn, sip_message &response)
{
    return sent_or_fail(txn, txn_send_response(txn, response));
}

bool txn_send_last_response(sip_transaction &txn, std::unique_ptr<sip_message> response)
{
    txn_set_last_response(txn, std::move(response));
    return txn_send_response_or_fail(txn, *txn.last_response);
}

void txn_answer_repeated_request(sip_transaction &txn, const txn_repeat_slots &slots)
{
    // Raised before looking for an answer, so a repeat is reported even when no response has been
    // sent yet.
    sip_stack_raise_message(*txn.stack, slots.received_again, &txn, txn.request.get());
    if (!txn.last_response || !txn_send_response_or_fail(txn, *txn.last_response))
        return;
    int slot = slots.sent_final;
    // The class is the hundreds digit less one: 180 gives 0 and 200 gives 1, while 486 gives 3 and
    // keeps sent_final.
    switch (sip_status_class(txn.last_response->status_code)) {
    case 0: slot = slots.sent_1xx; break;
    case 1: slot = slots.sent_2xx; break;
    default: break;
    }
    sip_stack_raise_message(*txn.stack, slot, &txn, txn.last_response.get());
}

bool txn_route_destination(const sip_message &message, std::optional<std::string> &host, int &port)
{
    sip_from *route = nullptr;
    if (sip_message_get_route(&message, 0, route) < 0 || !route)
        return false;
    const sip_uri *uri = sip_from_get_url(route);
    // When a Route exists, both outputs are replaced, and a host left from before is cleared if
    // the URI has none. Without a Route neither is touched, so the caller's defaults survive.
    if (const sip_str *h = sip_uri_get_host(uri))
        host = *h;
    else
        host.reset();
    port = txn_uri_port(sip_uri_get_port(uri));
    return true;
}

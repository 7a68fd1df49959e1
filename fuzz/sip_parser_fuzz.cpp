// Message parser fuzz target: parse, print, parse the print again, clone;
// then records taken out of the message by cloning, and records handed to
// it, with the message freed at a step the input chooses, so that a view
// outliving its message (or a record freed twice) is caught.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "parser/sip_message.h"
#include "parser/sip_message_parse.h"
#include "parser/sip_message_render.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The parser's error lines would flood the output.
    if (!std::freopen("/dev/null", "w", stdout))
        return 0;
    return 0;
}

namespace {

// Every text of the records is read, so that the sanitizer sees a dangling one.
template <typename T, typename Print>
void use(const std::unique_ptr<T> &record, Print print)
{
    std::string out;
    if (record)
        print(record.get(), out);
}

void keepers(std::string_view text, std::uint64_t order)
{
    std::unique_ptr<sip_message> message;
    sip_message_init(message);
    sip_message_parse(*message, text);
    // The step after which the message goes (0 to 6).
    const unsigned free_at = static_cast<unsigned>(order % 7);
    order /= 7;

    std::unique_ptr<sip_message> copy;
    std::unique_ptr<sip_from> from;
    std::unique_ptr<sip_from> contact;
    std::unique_ptr<sip_via> via;
    std::unique_ptr<sip_uri> uri;
    std::unique_ptr<sip_call_id> call_id;
    std::unique_ptr<sip_body> body;
    std::unique_ptr<sip_param> param;
    for (unsigned step = 0; step < 7; step++) {
        if (step == free_at)
            message.reset();
        if (!message)
            continue;
        switch ((step + order) % 7) {
        case 0:
            sip_message_clone(message.get(), copy);
            break;
        case 1:
            sip_from_clone(message->from.get(), from);
            sip_contact_clone(sip_list_get(message->contacts, 0), contact);
            break;
        case 2:
            sip_via_clone(sip_list_get(message->vias, 0), via);
            if (const sip_via *top = sip_list_get(message->vias, 0))
                sip_param_clone(sip_list_get(top->parameters, 0), param);
            break;
        case 3:
            sip_uri_clone(message->req_uri.get(), uri);
            sip_call_id_clone(message->call_id.get(), call_id);
            break;
        case 4:
            sip_body_clone(sip_list_get(message->bodies, 0), body);
            break;
        case 5:
            // Records handed to the message go with it.
            if (via) {
                std::unique_ptr<sip_via> again;
                if (sip_via_clone(via.get(), again) == 0)
                    sip_list_add(message->vias, std::move(again), 0);
            }
            sip_message_set_header(*message, "X-Kept", std::string(text.substr(0, 8)));
            break;
        case 6:
            // A resident URI handed over is copied, not shared.
            if (copy && message->req_uri)
                sip_message_set_uri(*copy, std::unique_ptr<sip_uri>(message->req_uri.release()));
            break;
        }
    }
    message.reset();

    if (copy) {
        std::string out;
        copy->sip_render_state = SIP_RENDER_CHANGED;
        sip_message_to_str(copy.get(), out);
    }
    use(from, sip_from_to_str);
    use(contact, sip_contact_to_str);
    use(via, sip_via_to_str);
    use(uri, sip_uri_to_str);
    use(call_id, sip_call_id_to_str);
    use(body, sip_body_to_str);
    if (param && param->value) {
        std::string value = *param->value;
        (void)value;
    }
    if (via) {
        sip_via_set_host(*via, "h");
        use(via, sip_via_to_str);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string_view text(reinterpret_cast<const char *>(data), size);
    std::unique_ptr<sip_message> message;
    sip_message_init(message);
    sip_message_parse(*message, text);

    std::unique_ptr<sip_message> copy;
    sip_message_clone(message.get(), copy);

    std::string first;
    if (sip_message_to_str(message.get(), first) == 0) {
        std::string cached;
        sip_message_to_str(message.get(), cached);
        // An unchanged message renders from its cache, byte for byte.
        if (cached != first)
            __builtin_trap();
        std::string without_routes;
        sip_message_render(message.get(), without_routes, 1);
        std::string binary;
        sip_message_render_binbody(message.get(), binary, 0);

        std::unique_ptr<sip_message> again;
        sip_message_init(again);
        sip_message_parse(*again, first);
        std::string second;
        sip_message_to_str(again.get(), second);
    }
    if (copy) {
        std::string from_copy;
        sip_message_to_str(copy.get(), from_copy);
    }

    // The order of the second part comes from the input's bytes.
    std::uint64_t order = 1469598103934665603ULL;
    for (std::size_t i = 0; i < size; i++)
        order = (order ^ data[i]) * 1099511628211ULL;
    keepers(text, order);
    return 0;
}

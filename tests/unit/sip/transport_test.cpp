#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "core/options.h"
#include "sip/transport.h"

namespace {

// Parses a command line as main receives it.
void parse(std::initializer_list<std::string> list)
{
    std::vector<std::string> text{"sipua"};
    text.insert(text.end(), list.begin(), list.end());
    std::vector<char *> argv;
    for (auto &t : text)
        argv.push_back(t.data());
    argv.push_back(nullptr);
    options_record options;
    ASSERT_EQ(0, parse_cmd(static_cast<int>(text.size()), argv.data(), options));
}

TEST(TransportCiphers, SwitchesFromTheCommandLine)
{
    const struct {
        const char *option;
        bool cipher_switches::*field;
    } cases[] = {
        {"--fast-crypt", &cipher_switches::fast_crypt}, {"--rc4-crypt", &cipher_switches::rc4_crypt},
        {"--qv418-crypt", &cipher_switches::qv418_crypt}, {"--vos-crypt", &cipher_switches::vos_crypt},
        {"--avs-crypt", &cipher_switches::avs_crypt}, {"--n2c-crypt", &cipher_switches::n2c_crypt},
        {"--ecm-crypt", &cipher_switches::ecm_crypt}, {"--xor-crypt", &cipher_switches::xor_crypt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.option);
        parse({c.option});
        const cipher_switches on = options_cipher_switches(cmdline);
        for (const auto &other : cases)
            EXPECT_EQ(other.field == c.field, on.*other.field) << other.option;
    }
    parse({"--rc4-key", "k3y", "--qv418-crypt-type", "3", "--qv418-crypt-dep", "16"});
    const cipher_switches on = options_cipher_switches(cmdline);
    EXPECT_EQ("k3y", on.rc4_key);
    EXPECT_EQ(3, on.qv418_type);
    EXPECT_EQ(16, on.qv418_depth);
}

}  // namespace

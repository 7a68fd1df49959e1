// What the two configurations share beside the public helpers.
#pragma once
#include <string>

struct alias;
struct contact;

// The gateway's own address: the configuration server's "@eth0_ip", else 127.0.0.1.
std::string config_eth0_address();
// The text before its first ":".
std::string config_host_part(const std::string &text);
// True when the path fits a Unix-domain address; else a message naming the
// option or key.
bool config_path_fits(const std::string &path, const std::string &name);
// The peer-to-peer identity: the gateway's own address as user, display name
// "P2P", no credentials, index 0; appended and made the default contact.
// Null after a message when it cannot be made.
contact *add_p2p_contact(alias *a);

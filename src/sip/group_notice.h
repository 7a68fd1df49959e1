// What signalling tells every line of a group: a notice text for its UI side
// and an event for its line machine, line by line in the group's order.
#pragma once
#include <string>

struct group;

void group_notice(group *g, const std::string &text);
void group_post(group *g, int event);

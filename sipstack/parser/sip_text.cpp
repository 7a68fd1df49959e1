/*
 * Streams a text's bytes through its view, without copying them.
 */
#include "parser/sip_text.h"

#include <ostream>

std::ostream &operator<<(std::ostream &out, const sip_str &text)
{
    return out << text.view();
}

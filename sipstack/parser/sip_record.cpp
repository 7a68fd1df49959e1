/*
 * Gives a record its own arena, apart from the record's memory.
 */
#include "parser/sip_record.h"

sip_arena &sip_record_make_arena(sip_record &record, std::size_t block)
{
    record.arena = sip_arena::create(block);
    return *record.arena;
}

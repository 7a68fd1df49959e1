/*
 * Fills record headers and searches owner links upwards; a chain must end in a null owner, or a
 * search without a match would never return.
 */
#include "core/record.h"

#include <strings.h>

void record_header_init(record_header &h, const char *kind, record_header *owner, record_free_fn free_fn)
{
    h.kind = kind;
    h.owner = owner;
    h.marker = RECORD_MARKER_INIT;
    h.free = free_fn;
}

record_header *find_owner_by_name(record_header *record, const char *kind)
{
    if (!kind)
        return nullptr;
    for (record_header *r = record; r; r = r->owner)
        if (r->kind && strcasecmp(r->kind, kind) == 0)
            return r;
    return nullptr;
}

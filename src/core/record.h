// The leading fields of every record of the program's own units that carries a
// kind name, the owner chain and the init/create marker.
#pragma once
#include <cstdint>
#include <memory>

inline constexpr uint32_t RECORD_MARKER_INIT = 0xABCD;    // initialised in place
inline constexpr uint32_t RECORD_MARKER_CREATE = 0xDCBA;  // allocated by its create operation

struct record_header;
using record_free_fn = int (*)(record_header *);

// Records derive from record_header, so a record's header is its first part and
// any record converts to record_header* without a cast.
struct record_header {
    const char *kind = nullptr;       // fixed kind name: "app", "line", "ksock", ...
    record_header *owner = nullptr;   // the record that owns this one, none at the top
    uint32_t marker = 0;
    record_free_fn free = nullptr;    // frees what the record owns; the record itself only for RECORD_MARKER_CREATE
};

// Fills the header of a record being initialised in place (marker RECORD_MARKER_INIT).
void record_header_init(record_header &h, const char *kind, record_header *owner, record_free_fn free_fn);

// The record itself when its kind is `kind` (ignoring case), else the first
// record up its owner chain of that kind; nullptr when there is none.
record_header *find_owner_by_name(record_header *record, const char *kind);

// Clears a record in place, releasing what it held, and fills its header
// (marker RECORD_MARKER_INIT): the first step of a record's init operation.
template <typename T>
void record_reset(T &record, const char *kind, record_header *owner, record_free_fn free_fn)
{
    std::destroy_at(&record);
    std::construct_at(&record);
    record_header_init(record, kind, owner, free_fn);
}

// A record's own free operation in the header's form.
template <typename T, int (*Free)(T *)>
int record_free_as(record_header *h)
{
    return Free(static_cast<T *>(h));
}

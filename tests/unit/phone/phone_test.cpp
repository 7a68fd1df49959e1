// The phone record: its initialisation and the owner chain every record of
// signalling and line control reaches the app through.
#include <gtest/gtest.h>

#include <memory>

#include "core/options.h"
#include "fake_clock.h"
#include "phone/phone.h"
#include "phone_records.h"

namespace {

// Checks that phone_init fills a phone from the clock, the global route switch and a new stack,
// and that the owner links lead from calls, lines, contacts and groups up to the phone and the
// app.
TEST(Phone, InitTakesTheClockTheRouteSwitchAndAFreshStack)
{
    fake_clock clock(7000000000LL);
    // Read during phone_init, so it is set before that call and cleared right after it to keep the
    // global from reaching other tests.
    sip_no_route_flag = 1;
    auto a = std::make_unique<app>();
    record_header_init(*a, "app", nullptr, nullptr);
    ASSERT_EQ(0, phone_init(&a->phone, a.get()));
    sip_no_route_flag = 0;
    phone &p = a->phone;
    EXPECT_STREQ("phone", p.kind);
    EXPECT_EQ(RECORD_MARKER_INIT, p.marker);
    EXPECT_EQ(a.get(), p.owner);
    EXPECT_EQ(30, p.max_forwards);
    // The clock's 7000000000 divided by 1000000.
    EXPECT_EQ(7000, p.last_traffic);
    ASSERT_NE(nullptr, p.stack);
    EXPECT_EQ(1, p.stack->no_route);
    EXPECT_EQ(-1, p.sip_fd);
    EXPECT_EQ(0, p.groups.count());
    EXPECT_EQ(-1, phone_free(nullptr));
}

TEST(Phone, EveryRecordReachesThePhoneAndTheApp)
{
    phone_records r;
    group *g = r.add_group();
    line *l = r.add_line(g, 1);
    call *c = r.add_call(l, "x", true);
    alias *al = r.add_alias(g, 0, {"1"});
    // The chains differ in length: a call climbs through its line and group, a contact through its
    // alias.
    for (record_header *rec : {static_cast<record_header *>(c), static_cast<record_header *>(l),
                               static_cast<record_header *>(al->contacts.first()), static_cast<record_header *>(g)}) {
        EXPECT_EQ(&r.ph, phone_of(rec)) << rec->kind;
        EXPECT_EQ(r.a.get(), app_of(rec)) << rec->kind;
    }
    EXPECT_EQ(l, find_owner_by_name(c, "line"));
    EXPECT_EQ(nullptr, phone_of(nullptr));
}

}  // namespace

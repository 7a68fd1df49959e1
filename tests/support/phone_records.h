// An app record with its phone, and small builders of groups, lines,
// accounts and calls as the configuration and the call handling make them.
// Records are appended in the order the test builds them.
#pragma once
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>

#include "line/line.h"
#include "phone/call.h"
#include "phone/phone.h"
#include "sip/alias.h"
#include "sip/group.h"

struct phone_records {
    std::unique_ptr<app> a = std::make_unique<app>();
    phone &ph = a->phone;

    phone_records()
    {
        record_header_init(*a, "app", nullptr, nullptr);
        EXPECT_EQ(phone_init(&ph, a.get()), 0);
    }

    group *add_group()
    {
        group *g = group_create(&ph);
        ph.groups.push_back(g);
        return g;
    }
    line *add_line(group *g, int number, int state = LINE_STATE_IDLE)
    {
        line *l = line_create(g);
        l->number = number;
        l->nm_state = state;
        g->lines.push_back(l);
        return l;
    }
    // An account of `index` with one contact per user, indexes 0, 1 ...
    alias *add_alias(group *g, int index, std::initializer_list<const char *> users)
    {
        alias *al = alias_create(g);
        al->index = index;
        int i = 0;
        for (const char *u : users) {
            contact *c = contact_create(al);
            c->user = u;
            c->index = i++;
            if (!al->default_contact)
                al->default_contact = c;
            al->contacts.push_back(c);
        }
        g->aliases.push_back(al);
        return al;
    }
    // A heap call of `l` with a dialog of that Call-ID (none for nullptr),
    // made the current call or put at the end of the pending calls.
    call *add_call(line *l, const char *call_id, bool current)
    {
        auto *c = new call;
        call_init(c, l);
        c->marker = RECORD_MARKER_CREATE;
        if (call_id) {
            c->dialog = std::make_unique<sip_dialog>();
            c->dialog->call_id = call_id;
        }
        if (current)
            l->call = c;
        else
            l->pending.push_back(c);
        return c;
    }
    ~phone_records()
    {
        for (group *g : ph.groups)
            for (line *l : g->lines)
                if (l->call) {
                    call_free(l->call);
                    l->call = nullptr;
                }
    }
};

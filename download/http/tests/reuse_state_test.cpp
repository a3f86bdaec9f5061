// SPDX-License-Identifier: GPL-3.0-or-later
// Where a connection stands for the next request, driven by its events alone.

#include <gtest/gtest.h>

#include <vector>

#include "download/http/reuse_state.h"

using namespace vorlane::http;

namespace {

using S = ReuseState;
using E = ReuseEvent;

// Each case feeds its events to a fresh ConnectionReuse in order and checks all four views of it.
// In the table, each Opened raises the generation by one, and BodyFollows or BodyEnded without an
// open connection leaves it Closed.
TEST(ConnectionReuse, EventsLeadToTheirStates) {
    struct Case {
        const char* name;
        std::vector<ReuseEvent> events;
        ReuseState state;
        std::uint64_t generation;
    };
    const Case cases[] = {
        {"nothing opened yet", {}, S::Closed, 0},
        {"opened", {E::Opened}, S::Idle, 1},
        {"a head whose body is to come", {E::Opened, E::BodyFollows}, S::BodyUnread, 1},
        {"its body read", {E::Opened, E::BodyFollows, E::BodyEnded}, S::Idle, 1},
        {"an end told twice", {E::Opened, E::BodyFollows, E::BodyEnded, E::BodyEnded}, S::Idle, 1},
        {"closed with a body unread", {E::Opened, E::BodyFollows, E::Closed}, S::Closed, 1},
        {"the end of a closed one's body",
         {E::Opened, E::BodyFollows, E::Closed, E::BodyEnded},
         S::Closed,
         1},
        {"a head on no connection", {E::BodyFollows}, S::Closed, 0},
        {"opened again over an unread body", {E::Opened, E::BodyFollows, E::Opened}, S::Idle, 2},
        {"closed, then opened", {E::Opened, E::Closed, E::Opened}, S::Idle, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectionReuse reuse;
        for (ReuseEvent e : c.events)
            reuse.On(e);
        EXPECT_EQ(reuse.State(), c.state);
        EXPECT_EQ(reuse.Generation(), c.generation);
        // Idle and BodyUnreadOn must agree with State. The case's own generation is the current
        // one, and it is 0 when nothing was opened.
        EXPECT_EQ(reuse.Idle(), c.state == S::Idle);
        EXPECT_EQ(reuse.BodyUnreadOn(c.generation), c.state == S::BodyUnread);
    }
}

TEST(ConnectionReuse, ABodyBelongsToTheConnectionItsHeadCameOn) {
    ConnectionReuse reuse;
    reuse.On(E::Opened);
    reuse.On(E::BodyFollows);
    // outer is 1 here; the nested Opened below makes the generation 2.
    const std::uint64_t outer = reuse.Generation();
    // A call nested in a redirect hook replaces the connection.
    reuse.On(E::Opened);
    reuse.On(E::BodyFollows);
    // Once a later Opened takes over, the older generation is no longer current and its unread
    // body no longer counts; only the new head's body does.
    EXPECT_FALSE(reuse.Current(outer));
    EXPECT_FALSE(reuse.BodyUnreadOn(outer));
    EXPECT_TRUE(reuse.BodyUnreadOn(reuse.Generation()));
    EXPECT_FALSE(reuse.Idle());
}

} // namespace

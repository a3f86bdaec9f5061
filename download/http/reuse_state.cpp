// SPDX-License-Identifier: GPL-3.0-or-later
#include "download/http/reuse_state.h"

namespace vorlane::http {

namespace {

struct Transition {
    ReuseState from;
    ReuseEvent event;
    ReuseState to;
};

using S = ReuseState;
using E = ReuseEvent;

// Every pair not listed keeps its state: a closed connection stays closed
// whatever is said of its last response.
constexpr Transition kTransitions[] = {
    {S::Closed, E::Opened, S::Idle},        {S::Idle, E::Opened, S::Idle},
    {S::BodyUnread, E::Opened, S::Idle},    {S::Idle, E::BodyFollows, S::BodyUnread},
    {S::BodyUnread, E::BodyEnded, S::Idle}, {S::Idle, E::Closed, S::Closed},
    {S::BodyUnread, E::Closed, S::Closed},
};

} // namespace

ReuseState ConnectionReuse::Next(ReuseState state, ReuseEvent event) {
    for (const Transition& t : kTransitions)
        if (t.from == state && t.event == event)
            return t.to;
    return state;
}

void ConnectionReuse::On(ReuseEvent event) {
    state_ = Next(state_, event);
    if (event == ReuseEvent::Opened)
        ++generation_;
}

} // namespace vorlane::http

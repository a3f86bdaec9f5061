// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Whether an open connection may carry the next request: one state, moved
// only by the events below, through one table.

#include <cstdint>

namespace vorlane::http {

enum class ReuseState {
    Closed,     // no connection
    Idle,       // open, with every response on it read to its end
    BodyUnread, // open, with a response's body still on it
};

enum class ReuseEvent {
    Opened,      // a new connection: its responses get a new generation
    BodyFollows, // a head was read whose body is still to come
    BodyEnded,   // that body was read to its end (or was nothing)
    Closed,
};

class ConnectionReuse {
public:
    ReuseState State() const { return state_; }
    // Changes with every connection opened, so a caller can tell whether the
    // connection it read a head from is still the one in use.
    std::uint64_t Generation() const { return generation_; }

    void On(ReuseEvent event);

    bool Current(std::uint64_t generation) const { return generation == generation_; }
    // The next request may go on the connection.
    bool Idle() const { return state_ == ReuseState::Idle; }
    // The body of a response read on that connection is still there to read.
    bool BodyUnreadOn(std::uint64_t generation) const {
        return Current(generation) && state_ == ReuseState::BodyUnread;
    }

    // Where event leads from state.
    static ReuseState Next(ReuseState state, ReuseEvent event);

private:
    ReuseState state_ = ReuseState::Closed;
    std::uint64_t generation_ = 0;
};

} // namespace vorlane::http

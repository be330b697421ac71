// Shared by the files of the link (link.cc, link_output.cc, link_carrier.cc); not for use
// outside the link.
#pragma once

#include <string>

#include "door/event_loop.h"
#include "door/link.h"
#include "hostio/monotonic_clock.h"

namespace link_internal {

// The link's bounds (the write stall, the drain, the probe) are guards against a caller
// that never answers, so they run on the real clock even where a test moves the kit's.
inline constexpr LoopClock BoundClockMs = MonotonicClockMs;

// The transport's own bytes go out on their own only once the link has written: what it
// sends first waits for the first write (the RIP probe's when there is one), so it
// leaves with it.
bool RepliesWaiting(const Link& link);
// The transport's answers waiting, as far as the link takes them now; the rest waits for
// the next chance.
void SendRepliesNow(Link& link);
// What goes on the wire next: the transport's own bytes waiting, then the output (both
// taken).
std::string TakeWire(Link& link);

// Reads what is waiting, at most kLinkInputMax bytes a call, so a flood of the
// transport's commands (which add no keys) cannot keep the kit from its other work. The
// transport's answers go out after each read as far as the link takes them; nothing
// here waits.
void ReadWaiting(Link& link);

// One pass of the link's wait (LinkWaiter) for nothing but the link itself and until_ms.
void WaitOnce(Link& link, const LinkWaiter& waiter, int64_t until_ms);

// DCD is watched on a terminal that reports it and does not ignore it (no CLOCAL).
void WatchDcdIfReported(Link& link);

}  // namespace link_internal

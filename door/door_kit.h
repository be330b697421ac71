// The door kit: one run's connection to the caller and to the sysop's screen and keys.
// The run is one object inside door/ (door/kit.h); the module sees it only as `Door` and
// through the few functions here.
//
// StartDoorKit sets the run up, in this order: the signal supervision and the kit's exit
// handler (the first in the chain, so it runs last); the switches, node configuration
// and drop file (an error ends the run through StartupError, before anything touches
// standard input/output); the caller's link and the sysop's console, as
// door/connection_policy.h plans them (the table is "Who is where" in docs/door.md);
// and the listener for kelvarn-watch (door/watch_listener.h): while the console is
// headless a watcher may hand over a terminal, which then is the console exactly as a
// CONSOLE path is, until the watcher leaves;
//
// then the FOSSIL warning, the RIP probe (remote, display mode not 5), the one local
// "Running under ..." line, display mode 3's colours, and the sinks that put error
// reports and local notices on the sysop's screen.
//
// The kit's ends (each through EndModule(0), so the exit chain runs):
//   carrier lost (also SIGHUP, and end of input on a local call's keyboard): on the local
//     screen an empty line and "Carrier Dropped, returning to BBS.";
//   a byte the caller would not take: at once, without a message;
//   time used up (less than one minute at a check): an empty line to both sides;
//   idle (INACTIVITY n in a remote call: a key wait with no key for n minutes): the same
//     as time used up, after one warning line to both sides a minute earlier (at once
//     for n = 1), whose colour is then put back;
//   the sysop's F10: two empty lines, colour 15 and "The SYSOP has terminated the game and
//     is returning you to the BBS!" to both sides, then a 500 ms pause;
//   SIGTERM, SIGINT and the other ending signals (door/supervisor.h): silently.
// Signals and link failures are noted where they happen and carried out at the next
// wait or write. Once the exit handlers run they are only noted: nothing the kit does
// then ends anything.
//
// Output: every text, colour and clear tests the carrier first (a poll that does not
// wait); the caller's bytes then wait in the link's queue and leave in one write before
// every wait (key waits, pauses, the lock-file guard's steps, the RIP probe) and at the
// end, or as soon as 4 KiB are waiting. What waits for a caller found gone is dropped.
// The sysop's screen is drawn once before every wait and at the end. A key wait sleeps
// until a key, a signal, a hang-up, a resize of the program's own terminal (drawn whole
// then), or the next moment the status row, the time limit or the idle guard can
// change (see check_schedule.h).
//
// The minutes used are counted on the run's clock (hostio/monotonic_clock.h) from
// StartClock; every wait is a pass of the event loop (door/event_loop.h). Once the exit
// handlers run, the caller's link serves only the end (see door/link.h): no answers to
// the caller's negotiation and no write that waits on the caller, so saving and marking
// never do.
//
// The kit's exit handler drains the output (at most 5 s), puts the link's terminal modes
// and file status flags back (HUPCL cleared on a DEVICE), restores the console, and then
// writes the error reports that were held back because the console was the program's own
// terminal. Last, for a run that has read its configuration with JOURNAL in it, the
// journal's end line (door/journal.h) with the exit code: the kit's handler is the last
// of the chain, so every save and mark is behind it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "door/door.h"
#include "door/journal.h"
#include "door/local_screen.h"
#include "hostio/node_settings.h"

// args[0] is the node argument (the first command-line argument).
Door& StartDoorKit(const std::vector<std::string>& args);
const NodeSettings& DoorSettings();
// At most 60 characters; shown centred on the status line with " - Node " and the node.
void SetProgramName(std::string_view name);
void SetStatusColors(int fore, int back);
// Local output through the ANSI interpreter (on) or as plain characters (off).
void SetLocalAnsi(bool on);
// The player loaded: the name (colour codes and all) is shown when kelvarn-watch lists
// the nodes; with a journal, the visit's start line goes out now.
void SetPlayer(int record_number, std::string_view name);
// How the module's part of the visit came out, for the journal's end line. The module
// tells it from its exit handler, before saving; an end the kit saw first (a lost
// carrier at a prompt, say) is still how the visit ended.
void SetVisitOutcome(const VisitOutcome& outcome);

// Tests: the same start-up from settings already read, with stdio_in and stdio_out in
// place of standard input/output for the caller's link. A console left unset would be
// the program's real standard input/output, so tests give CONSOLE a path or NONE.
Door& StartDoorKitFrom(const NodeSettings& settings, int stdio_in, int stdio_out);
// What the sysop's screen shows (the model, also when headless).
const LocalScreen& DoorLocalScreen();

// What a fault signal puts back before the process dies by it.
//
// A terminal's modes and a descriptor's file status flags are shared with whoever handed
// the descriptor over (the BBS, the sysop's shell): a process that dies with them changed
// leaves a raw terminal or a non-blocking descriptor behind. So whoever changes one notes
// here the value it found, and forgets it once it has put that value back itself.
//
// RestoreOnFaultSignals gives each fault signal (signal_sets.h) a one-shot handler that
// writes every noted value back (modes first, then flags, the latest noted first) and
// raises the signal again with its default action, so the process still dies by it, core
// dump and all. Nothing else is done in a damaged process: no save, no output, no exit
// handler. The handler runs on a stack of its own, so a stack overflow is put back too.
//
// The notes live in a fixed table, because a signal handler can only read what is
// already in memory: a slot is filled before it is marked in use and marked free before
// it is refilled, so the handler, whenever it runs, reads only whole values. One thread.
#pragma once

#include <termios.h>

#include <memory>

// A slot of the table; -1 for none (the table was full, which only loses the put-back).
using FaultNote = int;

FaultNote NoteModesForFault(int fd, const termios& modes);
FaultNote NoteFlagsForFault(int fd, int flags);
// Frees the slot and sets note to -1; nothing for -1.
void ForgetForFault(FaultNote& note);

// Installs the handler on every fault signal.
void RestoreOnFaultSignals();

// Writes every noted value back (what the handler does, and what an end that can run
// nothing else does first). Uses only tcsetattr and fcntl, so it is safe in a handler.
void PutBackNotedState();

// Tests: no notes for one scope (the ones standing are set aside, not forgotten); at its
// end the test's notes are forgotten and the ones set aside stand again.
class ScopedFaultNotes {
 public:
  ScopedFaultNotes();
  ~ScopedFaultNotes();
  ScopedFaultNotes(const ScopedFaultNotes&) = delete;
  ScopedFaultNotes& operator=(const ScopedFaultNotes&) = delete;

 private:
  struct SetAside;
  std::unique_ptr<SetAside> set_aside_;
};

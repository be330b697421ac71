#include "hostio/fault_restore.h"

#include <fcntl.h>
#include <signal.h>

#include <atomic>

#include "hostio/signal_sets.h"

namespace {

enum Kind : sig_atomic_t { kFree = 0, kModes = 1, kFlags = 2 };

struct Slot {
  volatile sig_atomic_t kind = kFree;
  int fd = -1;
  termios modes{};
  int flags = 0;
  unsigned long order = 0;  // when it was noted: the latest is put back first
};

// The link (two terminals, two descriptors), the console (one and two) and a watcher's
// own terminal fit with room to spare.
constexpr int kSlots = 16;
Slot g_slots[kSlots];
unsigned long g_notes_taken = 0;

// The handler's own stack: large enough for two system calls and a raise.
alignas(16) char g_fault_stack[64 * 1024];

FaultNote Take(Kind kind, int fd, const termios* modes, int flags) {
  for (int i = 0; i < kSlots; ++i) {
    Slot& slot = g_slots[i];
    if (slot.kind != kFree) continue;
    slot.fd = fd;
    if (modes != nullptr) slot.modes = *modes;
    slot.flags = flags;
    slot.order = ++g_notes_taken;
    std::atomic_signal_fence(std::memory_order_release);
    slot.kind = kind;
    return i;
  }
  return -1;
}

void OnFault(int signal_number) {
  PutBackNotedState();
  // SA_RESETHAND has put the default back and SA_NODEFER leaves the signal unblocked,
  // so this ends the process by the same signal.
  ::raise(signal_number);
}

}  // namespace

FaultNote NoteModesForFault(int fd, const termios& modes) { return Take(kModes, fd, &modes, 0); }

FaultNote NoteFlagsForFault(int fd, int flags) { return Take(kFlags, fd, nullptr, flags); }

void ForgetForFault(FaultNote& note) {
  if (note >= 0 && note < kSlots) g_slots[note].kind = kFree;
  note = -1;
}

void RestoreOnFaultSignals() {
  stack_t stack{};
  stack.ss_sp = g_fault_stack;
  stack.ss_size = sizeof g_fault_stack;
  ::sigaltstack(&stack, nullptr);
  struct sigaction action = {};
  action.sa_handler = OnFault;
  action.sa_flags = SA_RESETHAND | SA_NODEFER | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int s : kFaultSignals) ::sigaction(s, &action, nullptr);
}

namespace {

// The slots of one kind, the latest noted first; nothing allocated, as in a handler.
template <typename PutBack>
void LatestFirst(Kind kind, PutBack put_back) {
  bool done[kSlots] = {};
  for (;;) {
    int latest = -1;
    for (int i = 0; i < kSlots; ++i) {
      if (done[i] || g_slots[i].kind != kind) continue;
      if (latest < 0 || g_slots[i].order > g_slots[latest].order) latest = i;
    }
    if (latest < 0) return;
    done[latest] = true;
    put_back(g_slots[latest]);
  }
}

}  // namespace

void PutBackNotedState() {
  std::atomic_signal_fence(std::memory_order_acquire);
  LatestFirst(kModes, [](const Slot& s) { ::tcsetattr(s.fd, TCSANOW, &s.modes); });
  LatestFirst(kFlags, [](const Slot& s) { ::fcntl(s.fd, F_SETFL, s.flags); });
}

struct ScopedFaultNotes::SetAside {
  Slot slots[kSlots];
};

ScopedFaultNotes::ScopedFaultNotes() : set_aside_(std::make_unique<SetAside>()) {
  for (int i = 0; i < kSlots; ++i) {
    set_aside_->slots[i] = g_slots[i];
    g_slots[i].kind = kFree;
  }
}

// A fault between the slots put back gets a mix of old notes and free slots, both of
// which it can act on safely: each slot's kind is written last.
ScopedFaultNotes::~ScopedFaultNotes() {
  for (int i = 0; i < kSlots; ++i) {
    g_slots[i].kind = kFree;
    std::atomic_signal_fence(std::memory_order_release);
    Slot& from = set_aside_->slots[i];
    g_slots[i].fd = from.fd;
    g_slots[i].modes = from.modes;
    g_slots[i].flags = from.flags;
    g_slots[i].order = from.order;
    std::atomic_signal_fence(std::memory_order_release);
    g_slots[i].kind = from.kind;
  }
}

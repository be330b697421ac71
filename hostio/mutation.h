// Deliberate protocol faults, for proving that the simulator (tests/sim) finds them.
//
// Each names one rule of the lock protocol or of the save and mark that a careless change
// could break. The programs are built without KELVARN_MUTATIONS: every Mutated() is then
// a constant false and the code behind it is not even compiled in. Only the simulator's
// own build of this layer defines KELVARN_MUTATIONS, and the simulator says which one,
// if any, is switched on.
#pragma once

enum class Mutation {
  kSaveWithoutReread,      // the save writes the copy loaded at start-up, not a re-read
  kDeleteLockWithoutLook,  // a lock is deleted without checking it is the one judged
  kMarkWithoutGuard,       // the register is read and written without its lock
  kRefusedCreateAsAbsent,  // a refused create of the lock is taken as the lock taken
  kIgnoreStaleAge,         // a standing lock is broken without waiting the stale age
};

#ifdef KELVARN_MUTATIONS
bool Mutated(Mutation mutation);  // defined by the simulator
#else
constexpr bool Mutated(Mutation) { return false; }
#endif

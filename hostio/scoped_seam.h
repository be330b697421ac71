// The one way tests replace a process-wide seam: a scoped restorer.
//
// A seam is a value the program reads through a setter of its own (a sink, a wait, a
// clock). The setter hands back the value it replaced, so a restorer can install the
// test's value for one scope and put back exactly what was there, whatever way the scope
// is left (a failed assertion, an end of the module unwinding). Restorers nest: an inner
// one puts back the outer one's value, the outer one the program's. nullptr installs
// the real value, as the setters have it.
#pragma once

template <typename Value, Value (*Set)(Value)>
class ScopedSeam {
 public:
  explicit ScopedSeam(Value value) : previous_(Set(value)) {}
  ~ScopedSeam() { Set(previous_); }
  ScopedSeam(const ScopedSeam&) = delete;
  ScopedSeam& operator=(const ScopedSeam&) = delete;

 private:
  Value previous_;
};

// The same for a table of calls reached through its accessor (hostio/file_syscalls.h,
// hostio/socket_syscalls.h): whatever entries are assigned while it lives, every entry is
// put back at once, as the scope found it, when it ends.
template <typename Table, Table& (*Get)()>
class ScopedTable {
 public:
  ScopedTable() : previous_(Get()) {}
  ~ScopedTable() { Get() = previous_; }
  ScopedTable(const ScopedTable&) = delete;
  ScopedTable& operator=(const ScopedTable&) = delete;

 private:
  Table previous_;
};

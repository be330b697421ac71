/*
 * Switches descriptors to non-blocking and terminals to raw modes, and remembers what it found so
 * that PutBack can undo it. Each change is held twice, in the guard's lists and as a fault note,
 * and PutBack drops the note after it has tried to restore the setting. Moving a guard hands over
 * both lists, so the source has nothing left to put back.
 */
#include "door/terminal_guard.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <utility>

namespace {

// Two descriptors on one terminal (a device opened twice, stdin and a dup of it).
bool SameTerminal(int a, int b) {
  struct stat sa, sb;
  return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sa.st_rdev == sb.st_rdev &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

termios RawModesOf(const termios& found) {
  termios t = found;
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                      ICRNL | IXON);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  return t;
}

TerminalGuard::TerminalGuard(TerminalGuard&& other) noexcept
    : modes_(std::move(other.modes_)), flags_(std::move(other.flags_)) {
  other.modes_.clear();
  other.flags_.clear();
}

TerminalGuard& TerminalGuard::operator=(TerminalGuard&& other) noexcept {
  if (this == &other) return *this;
  // This guard's own changes are undone first; the swaps then leave other with the emptied lists.
  PutBack();
  modes_.swap(other.modes_);
  flags_.swap(other.flags_);
  return *this;
}

bool TerminalGuard::MakeNonBlocking(int fd) {
  for (const FoundFlags& f : flags_) {
    if (f.fd == fd) return true;
  }
  flags_.reserve(flags_.size() + 1);  // the one allocation, before anything is changed
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  if (!(flags & O_NONBLOCK) && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return false;
  flags_.push_back(FoundFlags{fd, flags, NoteFlagsForFault(fd, flags)});
  return true;
}

bool TerminalGuard::MakeRaw(int fd, const RawOptions& options) {
  termios found;
  if (::tcgetattr(fd, &found) != 0) return false;
  // A second descriptor on a terminal already made raw would record the raw modes as the ones to
  // restore.
  for (const FoundModes& m : modes_) {
    if (SameTerminal(m.fd, fd)) return true;
  }
  modes_.reserve(modes_.size() + 1);
  termios raw = RawModesOf(found);
  if (options.line_settings) options.line_settings(fd, raw);
  termios put_back = found;
  put_back.c_cflag &= ~options.put_back_without;
  // Noted before the change: a fault between the two still finds the terminal as found.
  FaultNote note = NoteModesForFault(fd, put_back);
  if (::tcsetattr(fd, TCSANOW, &raw) != 0) {
    ForgetForFault(note);  // nothing took, so nothing is to be put back
    return false;
  }
  modes_.push_back(FoundModes{fd, put_back, note});
  return true;
}

void TerminalGuard::PutBack() {
  for (auto m = modes_.rbegin(); m != modes_.rend(); ++m) {
    ::tcsetattr(m->fd, TCSANOW, &m->modes);
    ForgetForFault(m->note);
  }
  // Newest first matters for duplicates of one open file, which share their flags: the second was
  // noted with O_NONBLOCK already set, so the first one's flags have to be written last.
  for (auto f = flags_.rbegin(); f != flags_.rend(); ++f) {
    ::fcntl(f->fd, F_SETFL, f->flags);
    ForgetForFault(f->note);
  }
  modes_.clear();
  flags_.clear();
}

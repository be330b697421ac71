#include "hostio/lock_handover.h"

#include <limits.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "hostio/file_syscalls.h"
#include "hostio/names.h"
#include "hostio/socket_syscalls.h"

namespace {

constexpr uint32_t kNoteMagic = 0x4b4c4b48;  // "HKLK"

struct NoteBytes {
  uint32_t magic;
  uint8_t pause;  // the pause's socket comes with the note
  uint8_t line;   // the line's socket comes with it (after the pause's)
  uint16_t unused;
  int64_t run_began_ms;
};

struct Address {
  sockaddr_un addr{};
  socklen_t length = 0;
};

// An abstract name: a NUL, then the text, no file anywhere.
Address AbstractAddress(const std::string& text) {
  Address a;
  a.addr.sun_family = AF_UNIX;
  size_t n = std::min(text.size(), sizeof a.addr.sun_path - 1);
  std::memcpy(a.addr.sun_path + 1, text.data(), n);
  a.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
  return a;
}

Address PlaceAddress(const std::string& key, int place) {
  return AbstractAddress(key + "/" + std::to_string(place));
}

Address PauseAddress(const std::string& key) { return AbstractAddress(key + "/pause"); }

Address LineAddress(const std::string& key) { return AbstractAddress(key + "/line"); }

int BoundTo(const Address& a) {
  int fd = Sockets().socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (Sockets().bind(fd, reinterpret_cast<const sockaddr*>(&a.addr), a.length) != 0) {
    Sockets().close(fd);
    return -1;
  }
  return fd;
}

// Whether a socket is bound to a; an empty datagram reaches a bound name (and is never
// read), nobody bound refuses it.
bool NameBound(const Address& a);

int NewSocket() { return Sockets().socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0); }

// The socket a run sends its notes from, made at its first need and kept; a child made
// by fork makes its own. One per thread: a test that runs several nodes in one process,
// one thread each, gives each node its own, as separate processes have.
struct Sender {
  int fd = -1;
  pid_t owner = 0;
};
thread_local Sender g_sender;

int SenderOfThisRun() {
  pid_t self = Sockets().getpid();
  if (g_sender.owner != self || g_sender.fd < 0) {
    g_sender.fd = NewSocket();
    g_sender.owner = self;
  }
  return g_sender.fd;
}

uint64_t Fnv1a(const std::string& text) {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// A send that reached a bound socket; a full queue means a note waits there unread.
bool Delivered(ssize_t sent) { return sent >= 0 || errno == EAGAIN || errno == EWOULDBLOCK; }

bool SendNote(int fd, const Address& to, const NoteBytes& bytes, const int* pass, int count) {
  iovec iov{const_cast<NoteBytes*>(&bytes), sizeof bytes};
  msghdr msg{};
  msg.msg_name = const_cast<sockaddr_un*>(&to.addr);
  msg.msg_namelen = to.length;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 2)];
  if (count > 0) {
    msg.msg_control = control;
    msg.msg_controllen = CMSG_SPACE(sizeof(int) * count);
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int) * count);
    std::memcpy(CMSG_DATA(c), pass, sizeof(int) * count);
  }
  ssize_t sent;
  do {
    sent = Sockets().sendmsg(fd, &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return Delivered(sent) && (sent >= 0 || count == 0);
}

}  // namespace

std::string LockKey(const std::string& lock_name) {
  char cwd[PATH_MAX];
  std::string where = Sys().getcwd(cwd, sizeof cwd) ? cwd : ".";
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(Fnv1a(where)));
  return std::string("kelvarn-guard/") + hex + "/" + UpperCase(lock_name);
}

WaitingPlace::WaitingPlace(const std::string& key, bool line_seen) {
  int fd = NewSocket();
  if (fd < 0) return;
  // The line's name before the place: see PassOn.
  if (!line_seen) line_fd_ = BoundTo(LineAddress(key));  // the first in a line holds it
  // Each run begins its search at a place of its own, so that joining a long line costs
  // a bind or two, not one for every waiter before it.
  const int first = static_cast<int>(static_cast<unsigned>(Sockets().getpid()) % kWaitingPlaces);
  for (int tried = 0; tried < kWaitingPlaces; ++tried) {
    int place = (first + tried) % kWaitingPlaces;
    Address a = PlaceAddress(key, place);
    if (Sockets().bind(fd, reinterpret_cast<const sockaddr*>(&a.addr), a.length) == 0) {
      fd_ = fd;
      place_ = place;
      return;
    }
    if (errno != EADDRINUSE) break;
  }
  Sockets().close(fd);
  if (line_fd_ >= 0) Sockets().close(line_fd_);  // a waiter without a place is in no line
  line_fd_ = -1;
}

WaitingPlace::~WaitingPlace() {
  EndPause();
  if (line_fd_ >= 0) Sockets().close(line_fd_);
  if (fd_ >= 0) Sockets().close(fd_);
}

int WaitingPlace::GiveUpLine() {
  int fd = line_fd_;
  line_fd_ = -1;
  return fd;
}

void WaitingPlace::EndPause() {
  if (pause_fd_ >= 0) Sockets().close(pause_fd_);
  pause_fd_ = -1;
}

std::optional<HandOverNote> WaitingPlace::Take() {
  std::optional<HandOverNote> last;
  while (fd_ >= 0) {
    NoteBytes bytes{};
    iovec iov{&bytes, sizeof bytes};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n = Sockets().recvmsg(fd_, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    std::vector<int> passed;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
      size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (size_t i = 0; i < count; ++i) {
        int fd;
        std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
        passed.push_back(fd);
      }
    }
    size_t expected = (bytes.pause ? 1u : 0u) + (bytes.line ? 1u : 0u);
    bool valid = n == static_cast<ssize_t>(sizeof bytes) && bytes.magic == kNoteMagic &&
                 (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) == 0 && passed.size() == expected;
    if (!valid) {
      for (int fd : passed) Sockets().close(fd);
      continue;
    }
    HandOverNote note{bytes.run_began_ms, bytes.pause != 0};
    size_t next = 0;
    if (bytes.pause) {
      EndPause();
      pause_fd_ = passed[next++];
    }
    if (bytes.line) {
      if (line_fd_ >= 0) Sockets().close(line_fd_);
      line_fd_ = passed[next++];
    }
    last = note;
  }
  return last;
}

int BeginPause(const std::string& key) { return BoundTo(PauseAddress(key)); }

bool PauseInForce(const std::string& key) { return NameBound(PauseAddress(key)); }

bool LineWaiting(const std::string& key) { return NameBound(LineAddress(key)); }

namespace {

bool NameBound(const Address& a) {
  int fd = SenderOfThisRun();
  if (fd < 0) return false;
  ssize_t sent;
  do {
    sent = Sockets().sendto(fd, "", 0, MSG_DONTWAIT | MSG_NOSIGNAL,
                    reinterpret_cast<const sockaddr*>(&a.addr), a.length);
  } while (sent < 0 && errno == EINTR);
  return Delivered(sent);
}

}  // namespace

// A release goes round every place from the one after its own, so every waiter's turn
// comes within one round. A waiter
// binds the line's name before its place and looks at the lock after both, so a release
// that finds the name free (and holds no line's socket) knows nobody here can miss a
// note, and sends none.
bool PassOn(const std::string& key, int from, const HandOverNote& note, int pause_fd,
            int line_fd) {
  int fd = SenderOfThisRun();
  NoteBytes bytes{kNoteMagic, note.pause ? uint8_t{1} : uint8_t{0},
                  line_fd >= 0 ? uint8_t{1} : uint8_t{0}, 0, note.run_began_ms};
  int pass[2];
  int count = 0;
  if (pause_fd >= 0) pass[count++] = pause_fd;
  if (line_fd >= 0) pass[count++] = line_fd;
  bool delivered = false;
  for (int i = 0; fd >= 0 && i < kWaitingPlaces && !delivered; ++i) {
    int place = (from + i) % kWaitingPlaces;
    delivered = SendNote(fd, PlaceAddress(key, place), bytes, pass, count);
  }
  if (pause_fd >= 0) Sockets().close(pause_fd);
  if (line_fd >= 0) Sockets().close(line_fd);
  return delivered;
}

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

#include "hostio/names.h"

namespace {

constexpr uint32_t kNoteMagic = 0x4b4c4b48;  // "HKLK"

struct NoteBytes {
  uint32_t magic;
  uint32_t pause;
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

int NewSocket() { return ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0); }

// The socket a run sends its notes from, made at its first need and kept; a child made
// by fork makes its own.
struct Sender {
  int fd = -1;
  pid_t owner = 0;
};
Sender g_sender;

int SenderOfThisRun() {
  pid_t self = ::getpid();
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

bool SendNote(int fd, const Address& to, const NoteBytes& bytes, int pass_fd) {
  iovec iov{const_cast<NoteBytes*>(&bytes), sizeof bytes};
  msghdr msg{};
  msg.msg_name = const_cast<sockaddr_un*>(&to.addr);
  msg.msg_namelen = to.length;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  if (pass_fd >= 0) {
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &pass_fd, sizeof(int));
  }
  ssize_t sent;
  do {
    sent = ::sendmsg(fd, &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return Delivered(sent) && (sent >= 0 || pass_fd < 0);
}

}  // namespace

std::string LockKey(const std::string& lock_name) {
  char cwd[PATH_MAX];
  std::string where = ::getcwd(cwd, sizeof cwd) ? cwd : ".";
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(Fnv1a(where)));
  return std::string("kelvarn-guard/") + hex + "/" + UpperCase(lock_name);
}

WaitingPlace::WaitingPlace(const std::string& key) {
  int fd = NewSocket();
  if (fd < 0) return;
  for (int place = 0; place < kWaitingPlaces; ++place) {
    Address a = PlaceAddress(key, place);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&a.addr), a.length) == 0) {
      fd_ = fd;
      place_ = place;
      return;
    }
    if (errno != EADDRINUSE) break;
  }
  ::close(fd);
}

WaitingPlace::~WaitingPlace() {
  EndPause();
  if (fd_ >= 0) ::close(fd_);
}

void WaitingPlace::EndPause() {
  if (pause_fd_ >= 0) ::close(pause_fd_);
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
    ssize_t n = ::recvmsg(fd_, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    int passed = -1;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
      size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (size_t i = 0; i < count; ++i) {
        int fd;
        std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
        if (passed < 0) {
          passed = fd;
        } else {
          ::close(fd);
        }
      }
    }
    bool valid = n == static_cast<ssize_t>(sizeof bytes) && bytes.magic == kNoteMagic &&
                 (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) == 0;
    if (!valid) {
      if (passed >= 0) ::close(passed);
      continue;
    }
    HandOverNote note{bytes.run_began_ms, bytes.pause != 0};
    if (note.pause) {
      if (passed < 0) continue;  // a pause nobody holds is none
      EndPause();
      pause_fd_ = passed;
    } else if (passed >= 0) {
      ::close(passed);
    }
    last = note;
  }
  return last;
}

int BeginPause(const std::string& key) {
  int fd = NewSocket();
  if (fd < 0) return -1;
  Address a = PauseAddress(key);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&a.addr), a.length) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool PauseInForce(const std::string& key) {
  int fd = SenderOfThisRun();
  if (fd < 0) return false;
  Address a = PauseAddress(key);
  // An empty datagram reaches a bound name (and is never read); nobody bound refuses it.
  ssize_t sent;
  do {
    sent = ::sendto(fd, "", 0, MSG_DONTWAIT | MSG_NOSIGNAL,
                    reinterpret_cast<const sockaddr*>(&a.addr), a.length);
  } while (sent < 0 && errno == EINTR);
  return Delivered(sent);
}

// The places are taken lowest first, so waiters sit close together: a few places on
// from the releaser's own, then a few from the first, find the next one without
// knocking at every empty place when nobody waits.
bool PassOn(const std::string& key, int from, const HandOverNote& note, int pause_fd) {
  constexpr int kTries = 4;
  int fd = SenderOfThisRun();
  NoteBytes bytes{kNoteMagic, note.pause ? 1u : 0u, note.run_began_ms};
  bool delivered = false;
  int tried[2 * kTries];
  int count = 0;
  for (int start : {from, 0}) {
    for (int place = start; place < start + kTries && place < kWaitingPlaces; ++place) {
      bool seen = false;
      for (int i = 0; i < count; ++i) seen = seen || tried[i] == place;
      if (!seen) tried[count++] = place;
    }
  }
  for (int i = 0; fd >= 0 && i < count && !delivered; ++i) {
    delivered = SendNote(fd, PlaceAddress(key, tried[i]), bytes, pause_fd);
  }
  if (pause_fd >= 0) ::close(pause_fd);
  return delivered;
}

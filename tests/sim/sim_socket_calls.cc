// The socket calls of the lock hand-over, each machine's namespace its own, and the
// guard's wait, which a hand-over note ends early.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "hostio/end_module.h"
#include "tests/sim/sim_world.h"

namespace {

// An abstract name starts with a zero byte and may hold more, so its end comes from the address
// length, not from a terminator. With sun_path at offset 2, as on Linux, a length of 12 gives 10
// bytes. The callers cut the first byte off for the trace.
std::string SocketName(const sockaddr* a, socklen_t length) {
  size_t n = length > offsetof(sockaddr_un, sun_path) ? length - offsetof(sockaddr_un, sun_path) : 0;
  return std::string(reinterpret_cast<const sockaddr_un*>(a)->sun_path, n);
}

}  // namespace

int World::Socket() {
  Run& run = CurrentRun();
  if (run.crashed) return FailWith(EMFILE);
  FdEntry entry;
  entry.kind = FdEntry::Kind::kSocket;
  entry.socket = sockets_.Create(run.machine);
  int fd = NewFd(run, std::move(entry));
  Finish(run, CallKind::kSocket, "socket", fd, 0);
  return fd;
}

int World::Bind(int fd, const sockaddr* address, socklen_t length) {
  Run& run = CurrentRun();
  auto it = run.fds.find(fd);
  if (it == run.fds.end() || it->second.kind != FdEntry::Kind::kSocket) return FailWith(EBADF);
  std::string name = SocketName(address, length);
  int error = sockets_.Bind(it->second.socket, name);
  Finish(run, CallKind::kSocket, "bind " + name.substr(1), error ? -1 : 0, error);
  errno = error;
  return error ? -1 : 0;
}

ssize_t World::SendTo(int fd, const void* data, size_t size, const sockaddr* to, socklen_t length) {
  Run& run = CurrentRun();
  auto it = run.fds.find(fd);
  if (it == run.fds.end() || it->second.kind != FdEntry::Kind::kSocket) return FailWith(EBADF);
  std::string name = SocketName(to, length);
  int target = -1;
  // The name is looked up on the sending run's machine only. target is the receiving socket, whose
  // waiters must be woken, or a run in GuardWait would sleep out its timeout.
  int error = sockets_.Send(run.machine, name,
                            SimMessage{std::string(static_cast<const char*>(data), size), {}}, target);
  if (!error) WakeWaiters(target);
  Finish(run, CallKind::kSocket, "sendto " + name.substr(1), error ? -1 : 0, error);
  errno = error;
  return error ? -1 : static_cast<ssize_t>(size);
}

ssize_t World::SendMsg(int fd, const msghdr* message) {
  Run& run = CurrentRun();
  auto it = run.fds.find(fd);
  if (it == run.fds.end() || it->second.kind != FdEntry::Kind::kSocket) return FailWith(EBADF);
  std::string name = SocketName(static_cast<const sockaddr*>(message->msg_name), message->msg_namelen);
  SimMessage m;
  for (size_t i = 0; i < message->msg_iovlen; ++i) {
    m.bytes.append(static_cast<const char*>(message->msg_iov[i].iov_base), message->msg_iov[i].iov_len);
  }
  for (cmsghdr* c = CMSG_FIRSTHDR(message); c; c = CMSG_NXTHDR(const_cast<msghdr*>(message), c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int passed;
      std::memcpy(&passed, CMSG_DATA(c) + i * sizeof(int), sizeof passed);
      auto p = run.fds.find(passed);
      if (p == run.fds.end() || p->second.kind != FdEntry::Kind::kSocket) {
        // The sockets collected so far already have a reference for this message, which is not
        // going to be sent, so these are given back.
        for (int s : m.passed) sockets_.Release(s);
        return FailWith(EBADF);
      }
      // The message holds its own reference, so the sender may close its descriptor before the
      // receiver reads.
      sockets_.AddRef(p->second.socket);
      m.passed.push_back(p->second.socket);
    }
  }
  size_t size = m.bytes.size();
  int target = -1;
  // Takes over the references in m: a failed Send releases them itself, so nothing is released
  // here. size was read earlier because m is moved from.
  int error = sockets_.Send(run.machine, name, std::move(m), target);
  if (!error) WakeWaiters(target);
  Finish(run, CallKind::kSocket, "sendmsg " + name.substr(1), error ? -1 : 0, error);
  errno = error;
  return error ? -1 : static_cast<ssize_t>(size);
}

ssize_t World::RecvMsg(int fd, msghdr* message) {
  Run& run = CurrentRun();
  auto it = run.fds.find(fd);
  if (it == run.fds.end() || it->second.kind != FdEntry::Kind::kSocket) return FailWith(EBADF);
  SimMessage m;
  if (!sockets_.Receive(it->second.socket, m)) return FailWith(EAGAIN);
  message->msg_flags = 0;
  // Only the first buffer is filled. What doesn't fit is lost, not kept for the next call: 100
  // bytes into a room of 64 return 64 with MSG_TRUNC.
  size_t room = message->msg_iovlen ? message->msg_iov[0].iov_len : 0;
  size_t n = std::min(room, m.bytes.size());
  if (n) std::memcpy(message->msg_iov[0].iov_base, m.bytes.data(), n);
  if (n < m.bytes.size()) message->msg_flags |= MSG_TRUNC;
  size_t control_room = message->msg_controllen;
  message->msg_controllen = 0;
  if (!m.passed.empty()) {
    // All or nothing: without room for the whole set, none gets a descriptor and each reference is
    // released, or the sockets would stay alive unowned.
    if (CMSG_SPACE(sizeof(int) * m.passed.size()) > control_room) {
      message->msg_flags |= MSG_CTRUNC;
      for (int s : m.passed) sockets_.Release(s);
    } else {
      // Has to come before CMSG_FIRSTHDR, which gives null when msg_controllen is too small for a
      // header.
      message->msg_controllen = CMSG_SPACE(sizeof(int) * m.passed.size());
      cmsghdr* c = CMSG_FIRSTHDR(message);
      c->cmsg_level = SOL_SOCKET;
      c->cmsg_type = SCM_RIGHTS;
      c->cmsg_len = CMSG_LEN(sizeof(int) * m.passed.size());
      for (size_t i = 0; i < m.passed.size(); ++i) {
        FdEntry entry;
        entry.kind = FdEntry::Kind::kSocket;
        // The message's reference passes to the new descriptor, so there is no AddRef.
        entry.socket = m.passed[i];
        int got = NewFd(run, std::move(entry));
        std::memcpy(CMSG_DATA(c) + i * sizeof(int), &got, sizeof got);
      }
    }
  }
  Finish(run, CallKind::kSocket, "recvmsg", static_cast<long>(n), 0);
  return static_cast<ssize_t>(n);
}

void World::GuardWait(int watch_fd, int timeout_ms) {
  Run& run = CurrentRun();
  run.calls_since_wait = 0;
  if (run.crashed) return;
  // OneIn comes last, so a run that cannot end here draws nothing from its stream. A fault_rate of
  // 200 ends one wait in 10 on average; 30 gives 1, raised to 2 so that not every wait ends the
  // run.
  if (!run.faultless && !run.in_handlers && config_.Has(Fault::kOrderlyEnd) &&
      run.rng.OneIn(std::max<uint64_t>(static_cast<uint64_t>(config_.fault_rate) / 20, 2))) {
    TraceLine("end run " + std::to_string(run.id) + " at a wait (an ending signal)");
    EndModule(0);
  }
  int socket = -1;
  if (auto it = run.fds.find(watch_fd); it != run.fds.end() && it->second.kind == FdEntry::Kind::kSocket) {
    socket = it->second.socket;
  }
  Finish(run, CallKind::kWait, std::to_string(timeout_ms) + " ms", 0, 0);
  // A note already queued has had its wake-up at the send, so waiting for another could last the
  // whole timeout.
  if (socket >= 0 && sockets_.Readable(socket)) return;
  run.wait_socket = socket;
  Yield(run, int64_t{timeout_ms} * 1000);
  run.wait_socket = -1;
}

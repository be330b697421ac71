#include "door/watch_socket.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

std::optional<std::string> WatchNamePrefixHere() {
  struct stat st;
  if (::stat(".", &st) != 0) return std::nullopt;
  char text[64];
  std::snprintf(text, sizeof text, "%llx:%llx/", static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  return std::string(kWatchNamePrefix) + text;
}

sockaddr_un WatchAddress(std::string_view name, socklen_t* length) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path[0] stays NUL: the abstract namespace. Names are short (the node argument has
  // at most three characters); a longer one is cut, and then simply never meets.
  size_t n = std::min(name.size(), sizeof address.sun_path - 1);
  std::memcpy(address.sun_path + 1, name.data(), n);
  *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
  return address;
}

bool PeerUser(int fd, uid_t* uid) {
  ucred cred{};
  socklen_t size = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 || size != sizeof cred) {
    return false;
  }
  *uid = cred.uid;
  return true;
}

bool SendWatchMessage(int fd, std::string_view text, int pass_fd) {
  iovec part{const_cast<char*>(text.data()), text.size()};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  if (pass_fd >= 0) {
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &pass_fd, sizeof(int));
  }
  ssize_t sent;
  do {
    sent = ::sendmsg(fd, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return sent == static_cast<ssize_t>(text.size());
}

namespace {

// Every descriptor a received message carried, in order, owned at once: whatever is not
// handed on is closed on the way out.
std::vector<OwnedFd> PassedDescriptors(msghdr& message) {
  std::vector<OwnedFd> fds;
  for (cmsghdr* h = CMSG_FIRSTHDR(&message); h != nullptr; h = CMSG_NXTHDR(&message, h)) {
    if (h->cmsg_level != SOL_SOCKET || h->cmsg_type != SCM_RIGHTS) continue;
    size_t count = (h->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int passed;
      std::memcpy(&passed, CMSG_DATA(h) + i * sizeof(int), sizeof(int));
      fds.emplace_back(passed);
    }
  }
  return fds;
}

}  // namespace

WatchReceive ReceiveWatchMessage(int fd, std::string* text, OwnedFd* received) {
  if (received != nullptr) received->reset();
  char buffer[kWatchMessageMax];
  iovec part{buffer, sizeof buffer};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  // Room for a few descriptors, so that a sender that passes more than one is seen and
  // all of them are closed rather than left open in this process.
  alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))];
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t n;
  do {
    n = ::recvmsg(fd, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    return errno == EAGAIN || errno == EWOULDBLOCK ? WatchReceive::kNothingYet
                                                   : WatchReceive::kBroken;
  }
  std::vector<OwnedFd> fds = PassedDescriptors(message);
  bool broken = (message.msg_flags & (MSG_CTRUNC | MSG_TRUNC)) != 0 || fds.size() > 1;
  if (broken) return WatchReceive::kBroken;
  if (received != nullptr && !fds.empty()) *received = std::move(fds[0]);
  if (n == 0 && fds.empty()) return WatchReceive::kClosed;
  text->assign(buffer, static_cast<size_t>(n));
  return WatchReceive::kMessage;
}

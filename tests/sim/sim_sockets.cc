/*
 * Keeps sockets by number and bound names by machine and name, and counts the references that
 * decide how long a socket lives. References in a message's passed list travel with it: Send takes
 * them over even when it fails, and Receive hands them to its caller, who must keep or Release
 * each.
 */
#include "tests/sim/sim_sockets.h"

#include <cerrno>

int SocketSpace::Create(int machine) {
  int id = next_++;
  sockets_[id].machine = machine;
  return id;
}

int SocketSpace::Bind(int socket, const std::string& name) {
  Socket& s = sockets_.at(socket);
  if (!s.name.empty()) return EINVAL;
  auto key = std::make_pair(s.machine, name);
  if (names_.count(key)) return EADDRINUSE;
  names_[key] = socket;
  s.name = name;
  return 0;
}

int SocketSpace::Send(int machine, const std::string& name, SimMessage message, int& to) {
  auto it = names_.find(std::make_pair(machine, name));
  to = -1;
  if (it == names_.end()) {
    for (int passed : message.passed) Release(passed);
    return ECONNREFUSED;
  }
  Socket& s = sockets_.at(it->second);
  // Set for a full queue too; only an unbound name leaves -1.
  to = it->second;
  if (s.queue.size() >= kQueueLength) {
    for (int passed : message.passed) Release(passed);
    return EAGAIN;
  }
  s.queue.push_back(std::move(message));
  return 0;
}

bool SocketSpace::Receive(int socket, SimMessage& message) {
  Socket& s = sockets_.at(socket);
  if (s.queue.empty()) return false;
  message = std::move(s.queue.front());
  s.queue.pop_front();
  return true;
}

bool SocketSpace::Readable(int socket) const {
  auto it = sockets_.find(socket);
  return it != sockets_.end() && !it->second.queue.empty();
}

bool SocketSpace::Bound(int socket) const {
  auto it = sockets_.find(socket);
  return it != sockets_.end() && !it->second.name.empty();
}

void SocketSpace::AddRef(int socket) { ++sockets_.at(socket).refs; }

void SocketSpace::Release(int socket) {
  auto it = sockets_.find(socket);
  if (it == sockets_.end() || --it->second.refs > 0) return;
  // Taken out before the erase, as the queued messages hold references of their own. Releasing
  // these can come back here and erase other sockets, so this one must be gone from both maps
  // first.
  std::deque<SimMessage> queue = std::move(it->second.queue);
  if (!it->second.name.empty()) names_.erase(std::make_pair(it->second.machine, it->second.name));
  sockets_.erase(it);
  for (SimMessage& m : queue) {
    for (int passed : m.passed) Release(passed);
  }
}

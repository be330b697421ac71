// The machines' datagram sockets as the lock hand-over uses them: each machine has its own
// namespace of abstract names, so the runs of one machine hand locks over among
// themselves and never reach another machine's. A socket lives while a descriptor or a
// message in flight refers to it; its name is free again when it goes.
#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

struct SimMessage {
  std::string bytes;
  std::vector<int> passed;  // sockets sent along (SCM_RIGHTS)
};

class SocketSpace {
 public:
  // A datagram queue holds this many messages; a send to a full one is EAGAIN.
  static constexpr size_t kQueueLength = 10;

  int Create(int machine);
  // 0, or EADDRINUSE when the machine has that name bound already (EINVAL when bound).
  int Bind(int socket, const std::string& name);
  // 0, ECONNREFUSED when nobody holds the name, EAGAIN when its queue is full. The
  // receiving socket, when there was one, in to.
  int Send(int machine, const std::string& name, SimMessage message, int& to);
  // False when nothing waits.
  bool Receive(int socket, SimMessage& message);
  bool Readable(int socket) const;
  bool Bound(int socket) const;
  void AddRef(int socket);
  void Release(int socket);
  // Sockets alive now, for the end of a run's checks.
  size_t Alive() const { return sockets_.size(); }

 private:
  struct Socket {
    int machine = 0;
    std::string name;  // empty while unbound
    int refs = 1;
    std::deque<SimMessage> queue;
  };
  std::map<int, Socket> sockets_;
  std::map<std::pair<int, std::string>, int> names_;
  int next_ = 1;
};

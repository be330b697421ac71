// A journal's receiving end, as a log daemon holds it: an AF_UNIX datagram socket bound
// at a path, whose datagrams the test reads back as lines.
#pragma once

#include <string>
#include <vector>

class JournalSocket {
 public:
  // Binds at path (removed first, and again at the end); a socket that cannot be made or
  // bound is a test failure.
  explicit JournalSocket(std::string path);
  ~JournalSocket();
  JournalSocket(const JournalSocket&) = delete;
  JournalSocket& operator=(const JournalSocket&) = delete;

  // The next datagram, or "" when none comes within timeout_ms.
  std::string Next(int timeout_ms = 10000);
  // Every datagram that has come, without waiting.
  std::vector<std::string> Waiting();

  const std::string path;
  int fd = -1;
};

// A game directory reached over the network, as another BBS machine would reach it: a
// private sshd on localhost serves a local directory and sshfs mounts it with every cache
// off (dir_cache=no, entry_timeout=0, attr_timeout=0, negative_timeout=0), so every
// file-system call is a round trip to the file server. Its own port, keys and mount point,
// so it runs beside other mounts of the same kind. Needs sshfs, openssh-server and FUSE
// (root, or a user allowed to mount); where any is missing the mount is not made and
// why_not() says why.
#pragma once

#include <sys/types.h>

#include <string>

#include "tests/support/process.h"

class NetworkMount {
 public:
  explicit NetworkMount(const std::string& served_dir);
  ~NetworkMount();
  NetworkMount(const NetworkMount&) = delete;
  NetworkMount& operator=(const NetworkMount&) = delete;

  bool mounted() const { return mounted_; }
  // The served directory as the mount shows it.
  const std::string& path() const { return path_; }
  const std::string& why_not() const { return why_not_; }

 private:
  bool Mount(const std::string& served_dir);
  bool Fail(const std::string& why);

  ScratchDir work_;  // keys, sshd's configuration and log, the mount point
  std::string path_;
  std::string why_not_;
  pid_t sshd_ = -1;
  bool mounted_ = false;
};

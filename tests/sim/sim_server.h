// The simulated file server: the game directory and a second device (for a register kept
// elsewhere through a link), as the server itself holds them, before any client's
// translation. Inodes carry a kind, a mode, bytes, times on the server's clock, a link
// count and the descriptors open on them; an inode goes when its last name and its last
// descriptor have. Besides, each inode remembers which run created it and when, for the
// invariants (no real server knows that).
//
// Paths: a plain name is in the game directory ("." itself, also /sim/game); the second
// device is /sim/elsewhere. Anything else does not exist. Calls answer 0 or an errno.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

inline constexpr const char* kGameDirPath = "/sim/game";

// Whether a descriptor opened with flags may read, or write (else EBADF).
inline bool OpenedFor(int flags, bool write) {
  int mode = flags & 3;  // O_ACCMODE
  return write ? mode != 0 : mode != 1;  // O_RDONLY, O_WRONLY
}
inline constexpr const char* kElsewherePath = "/sim/elsewhere";

struct SimInode {
  enum class Kind { kFile, kDir, kLink };
  uint64_t ino = 0;
  int dev = 0;
  Kind kind = Kind::kFile;
  mode_t mode = 0644;
  std::string bytes;
  std::string target;  // a link's
  int64_t mtime_ns = 0, ctime_ns = 0;
  int links = 0;
  int opens = 0;
  int creator = -1;        // the run that created it
  int64_t created_us = 0;  // virtual time of the create
};

class FileServer {
 public:
  FileServer(bool reuse_inodes, bool sorted_listing);
  // The server's clock, as it stamps times, and the virtual time for the records above.
  void SetNow(int64_t wall_ns, int64_t virtual_us) {
    wall_ns_ = wall_ns;
    now_us_ = virtual_us;
  }

  // Where a path names: a directory and a name in it ("" for the directory itself).
  struct Where {
    int dir = 0;
    std::string name;
  };
  std::optional<Where> Locate(const std::string& path) const;

  // The inode a name refers to, not following a link; nullptr when absent.
  SimInode* Find(const Where& where);
  // Following links (at most 8); errno in error when it cannot.
  SimInode* Resolve(const std::string& path, int& error);
  SimInode* Inode(uint64_t ino);

  // open(2) as the server sees it: the inode opened, or an errno.
  int Open(const std::string& path, int flags, mode_t mode, int run, uint64_t& ino);
  int Unlink(const std::string& path, uint64_t& removed);
  int Rename(const std::string& from, const std::string& to);
  int MakeLink(const std::string& path, const std::string& target);
  int MakeFile(const std::string& path, const std::string& bytes);
  std::vector<std::string> List(int dir) const;

  ssize_t Read(uint64_t ino, off_t offset, void* data, size_t size);
  ssize_t Write(uint64_t ino, off_t offset, const void* data, size_t size);
  int Truncate(uint64_t ino, off_t size);
  void Close(uint64_t ino);

  // Every name of a directory, with its inode, in creation order.
  const std::vector<std::pair<std::string, uint64_t>>& Entries(int dir) const {
    return dirs_[static_cast<size_t>(dir)].entries;
  }

 private:
  struct Directory {
    uint64_t ino = 0;
    std::vector<std::pair<std::string, uint64_t>> entries;
  };
  uint64_t NewInode(int dev, SimInode::Kind kind, mode_t mode, int run);
  void Touch(SimInode& inode, bool data);
  void DropIfUnused(uint64_t ino);
  void RemoveEntry(Directory& dir, const std::string& name);

  bool reuse_inodes_;
  bool sorted_listing_;
  int64_t wall_ns_ = 0, now_us_ = 0;
  std::vector<Directory> dirs_;
  std::map<uint64_t, SimInode> inodes_;
  uint64_t next_ino_ = 100;
  std::vector<uint64_t> freed_;  // numbers given again at once where the server reuses them
};

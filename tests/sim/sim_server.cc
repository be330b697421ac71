/*
 * Holds two directories and their inodes in memory and carries out file calls on them. A path goes
 * through Locate to a directory index and a name, then Find looks the name up without following
 * links; Open and Resolve repeat this for each link on the way. Open hands back an inode number,
 * and Read, Write, Truncate and Close work by that number, so a file stays usable after its name
 * is gone. Time stamps come from the clock last given to SetNow.
 */
#include "tests/sim/sim_server.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// Open and Resolve look up the path and then up to eight targets, so a chain of eight links still
// reaches its file and a ninth link gives ELOOP.
constexpr int kMostLinkHops = 8;

std::string DirPath(int dir) { return dir == 0 ? kGameDirPath : kElsewherePath; }

}  // namespace

FileServer::FileServer(bool reuse_inodes, bool sorted_listing)
    : reuse_inodes_(reuse_inodes), sorted_listing_(sorted_listing) {
  // Directory index and device number differ by one: device 1 is dirs_[0]. The roots take map keys
  // 1 and 2, clear of the files, whose numbers start at 100.
  for (int dev = 1; dev <= 2; ++dev) {
    SimInode dir;
    dir.ino = 2;
    dir.dev = dev;
    dir.kind = SimInode::Kind::kDir;
    dir.mode = 0755;
    dir.links = 2;
    // Two devices each with their root as inode 2; the map keys them apart.
    uint64_t key = static_cast<uint64_t>(dev);
    inodes_[key] = dir;
    dirs_.push_back(Directory{key, {}});
  }
}

// Works on the text alone, whether or not the name exists. "/sim/game/a" and "a" both give {0,
// "a"}, "/sim/game/" gives the directory itself, and "/sim/game/a/b" gives nothing, as there are
// no subdirectories.
std::optional<FileServer::Where> FileServer::Locate(const std::string& path) const {
  if (path == "." || path == kGameDirPath || path == "./") return Where{0, ""};
  if (path == kElsewherePath) return Where{1, ""};
  for (int dir = 0; dir < 2; ++dir) {
    std::string prefix = DirPath(dir) + "/";
    if (path.compare(0, prefix.size(), prefix) == 0) {
      std::string name = path.substr(prefix.size());
      if (name.find('/') != std::string::npos) return std::nullopt;
      return Where{dir, name};
    }
  }
  if (path.empty() || path.find('/') != std::string::npos) return std::nullopt;
  return Where{0, path};
}

SimInode* FileServer::Inode(uint64_t ino) {
  auto it = inodes_.find(ino);
  return it == inodes_.end() ? nullptr : &it->second;
}

SimInode* FileServer::Find(const Where& where) {
  const Directory& dir = dirs_[static_cast<size_t>(where.dir)];
  if (where.name.empty()) return Inode(dir.ino);
  for (const auto& [name, ino] : dir.entries) {
    if (name == where.name) return Inode(ino);
  }
  return nullptr;
}

SimInode* FileServer::Resolve(const std::string& path, int& error) {
  std::string at = path;
  for (int hop = 0; hop <= kMostLinkHops; ++hop) {
    std::optional<Where> where = Locate(at);
    SimInode* inode = where ? Find(*where) : nullptr;
    if (!inode) {
      error = ENOENT;
      return nullptr;
    }
    if (inode->kind != SimInode::Kind::kLink) return inode;
    at = inode->target;
  }
  error = ELOOP;
  return nullptr;
}

// Counts one link from the start, so the caller must add the directory entry. With reuse on, the
// lowest freed number goes first: with 103 and 101 freed, the next inode is 101.
uint64_t FileServer::NewInode(int dev, SimInode::Kind kind, mode_t mode, int run) {
  uint64_t ino;
  if (reuse_inodes_ && !freed_.empty()) {
    auto lowest = std::min_element(freed_.begin(), freed_.end());
    ino = *lowest;
    freed_.erase(lowest);
  } else {
    ino = next_ino_++;
  }
  SimInode inode;
  inode.ino = ino;
  inode.dev = dev;
  inode.kind = kind;
  inode.mode = mode;
  inode.links = 1;
  inode.creator = run;
  inode.created_us = now_us_;
  inode.mtime_ns = inode.ctime_ns = wall_ns_;
  inodes_[ino] = inode;
  return ino;
}

void FileServer::Touch(SimInode& inode, bool data) {
  if (data) inode.mtime_ns = wall_ns_;
  inode.ctime_ns = wall_ns_;
}

// Both Unlink and Close end here, so whichever lets go last frees the inode. Pointers to it are
// dead afterwards.
void FileServer::DropIfUnused(uint64_t ino) {
  SimInode* inode = Inode(ino);
  if (!inode || inode->kind == SimInode::Kind::kDir || inode->links > 0 || inode->opens > 0) return;
  inodes_.erase(ino);
  freed_.push_back(ino);
}

void FileServer::RemoveEntry(Directory& dir, const std::string& name) {
  for (auto it = dir.entries.begin(); it != dir.entries.end(); ++it) {
    if (it->first == name) {
      dir.entries.erase(it);
      return;
    }
  }
}

int FileServer::Open(const std::string& path, int flags, mode_t mode, int run, uint64_t& ino) {
  std::string at = path;
  for (int hop = 0; hop <= kMostLinkHops; ++hop) {
    std::optional<Where> where = Locate(at);
    if (!where) return ENOENT;
    SimInode* inode = Find(*where);
    // Tested before links are followed, so an exclusive create fails on any existing name, even a
    // link whose target is missing.
    if (inode && (flags & O_CREAT) && (flags & O_EXCL)) return EEXIST;
    if (inode && inode->kind == SimInode::Kind::kLink) {
      if (flags & O_NOFOLLOW) return ELOOP;
      at = inode->target;
      continue;
    }
    if (!inode) {
      // After a link, where is the target's place, so O_CREAT through a dangling link creates the
      // target, not a file beside the link.
      if (!(flags & O_CREAT) || where->name.empty()) return ENOENT;
      Directory& dir = dirs_[static_cast<size_t>(where->dir)];
      ino = NewInode(where->dir + 1, SimInode::Kind::kFile, mode & 0777, run);
      dir.entries.emplace_back(where->name, ino);
      Touch(*Inode(dir.ino), true);
      ++Inode(ino)->opens;
      return 0;
    }
    if (inode->kind == SimInode::Kind::kDir && (flags & O_ACCMODE) != O_RDONLY) return EISDIR;
    // An already empty file keeps its times under O_TRUNC.
    if ((flags & O_TRUNC) && inode->kind == SimInode::Kind::kFile && !inode->bytes.empty()) {
      inode->bytes.clear();
      Touch(*inode, true);
    }
    ino = inode->ino;
    ++inode->opens;
    return 0;
  }
  return ELOOP;
}

int FileServer::Unlink(const std::string& path, uint64_t& removed) {
  std::optional<Where> where = Locate(path);
  if (!where) return ENOENT;
  if (where->name.empty()) return EISDIR;
  SimInode* inode = Find(*where);
  if (!inode) return ENOENT;
  if (inode->kind == SimInode::Kind::kDir) return EISDIR;
  // Saved for the caller now, because DropIfUnused may erase the inode. With a descriptor still
  // open, links falls to 0 but the bytes stay until Close.
  removed = inode->ino;
  Directory& dir = dirs_[static_cast<size_t>(where->dir)];
  RemoveEntry(dir, where->name);
  Touch(*Inode(dir.ino), true);
  --inode->links;
  Touch(*inode, false);
  DropIfUnused(removed);
  return 0;
}

int FileServer::Rename(const std::string& from, const std::string& to) {
  std::optional<Where> a = Locate(from);
  std::optional<Where> b = Locate(to);
  if (!a || !b || a->name.empty() || b->name.empty()) return ENOENT;
  if (a->dir != b->dir) return EXDEV;
  SimInode* moved = Find(*a);
  if (!moved) return ENOENT;
  uint64_t ino = moved->ino;
  // Replacing goes through Unlink so that descriptors open on the old target keep their bytes. A
  // rename onto itself must skip this, or the file being moved could be dropped.
  if (SimInode* there = Find(*b); there && there->ino != ino) {
    uint64_t gone;
    Unlink(to, gone);
  }
  Directory& dir = dirs_[static_cast<size_t>(a->dir)];
  RemoveEntry(dir, a->name);
  RemoveEntry(dir, b->name);
  dir.entries.emplace_back(b->name, ino);
  Touch(*Inode(ino), false);
  return 0;
}

int FileServer::MakeLink(const std::string& path, const std::string& target) {
  std::optional<Where> where = Locate(path);
  if (!where || Find(*where)) return EEXIST;
  uint64_t ino = NewInode(where->dir + 1, SimInode::Kind::kLink, 0777, -1);
  Inode(ino)->target = target;
  dirs_[static_cast<size_t>(where->dir)].entries.emplace_back(where->name, ino);
  return 0;
}

int FileServer::MakeFile(const std::string& path, const std::string& bytes) {
  uint64_t ino;
  int error = Open(path, O_RDWR | O_CREAT | O_EXCL, 0644, -1, ino);
  if (error) return error;
  Write(ino, 0, bytes.data(), bytes.size());
  Close(ino);
  return 0;
}

std::vector<std::string> FileServer::List(int dir) const {
  std::vector<std::string> names;
  for (const auto& entry : dirs_[static_cast<size_t>(dir)].entries) names.push_back(entry.first);
  if (sorted_listing_) std::sort(names.begin(), names.end());
  return names;
}

ssize_t FileServer::Read(uint64_t ino, off_t offset, void* data, size_t size) {
  SimInode* inode = Inode(ino);
  if (!inode) return -ESTALE;
  if (inode->kind == SimInode::Kind::kDir) return -EISDIR;
  if (offset >= static_cast<off_t>(inode->bytes.size())) return 0;
  size_t n = std::min(size, inode->bytes.size() - static_cast<size_t>(offset));
  std::memcpy(data, inode->bytes.data() + offset, n);
  return static_cast<ssize_t>(n);
}

// Grows the file when the write ends past it and fills a gap with zeros: 2 bytes at offset 5 of a
// 3-byte file make it 7 long, with bytes 3 and 4 zero.
ssize_t FileServer::Write(uint64_t ino, off_t offset, const void* data, size_t size) {
  SimInode* inode = Inode(ino);
  if (!inode) return -ESTALE;
  size_t end = static_cast<size_t>(offset) + size;
  if (inode->bytes.size() < end) inode->bytes.resize(end, '\0');
  std::memcpy(inode->bytes.data() + offset, data, size);
  Touch(*inode, true);
  return static_cast<ssize_t>(size);
}

int FileServer::Truncate(uint64_t ino, off_t size) {
  SimInode* inode = Inode(ino);
  if (!inode) return ESTALE;
  inode->bytes.resize(static_cast<size_t>(size), '\0');
  Touch(*inode, true);
  return 0;
}

void FileServer::Close(uint64_t ino) {
  SimInode* inode = Inode(ino);
  if (!inode) return;
  --inode->opens;
  DropIfUnused(ino);
}

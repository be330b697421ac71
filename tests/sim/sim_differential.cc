/*
 * Makes one seeded sequence of calls on the simulated server and on a real scratch directory, and
 * ends a seed at the first answer that differs. RunDifferential goes through the seeds; RunOne
 * draws a call, makes it on both sides and compares two Answer values. Open files are kept as
 * pairs of a simulated inode number and a real descriptor, so that later reads, writes and closes
 * reach the same file on both sides.
 */
#include "tests/sim/sim_differential.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tests/sim/sim_random.h"
#include "tests/sim/sim_server.h"

namespace {

constexpr int kCallsPerSeed = 300;
// Few names, so that calls often meet the same file. RealDir's destructor deletes just these, so a
// name used elsewhere but not listed here would keep the scratch directory from being removed.
// RunOne draws with a fixed count of five, which must match.
const char* const kNames[] = {"player.dat", "KELVARN.DAT", "player.daX", "KELVARN.DAX", "temp"};
constexpr int kFlags[] = {O_RDONLY,
                          O_RDWR,
                          O_RDWR | O_CREAT,
                          O_RDWR | O_CREAT | O_EXCL,
                          O_RDWR | O_CREAT | O_TRUNC,
                          O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW,
                          O_RDWR | O_NOFOLLOW,
                          O_RDWR | O_TRUNC};

// A real scratch directory, removed with its names at the end.
struct RealDir {
  std::string path;
  int fd = -1;
  // On failure path stays empty or fd stays -1; RunOne tests fd before it makes a call.
  RealDir() {
    const char* base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(base) + "/kelvarn-sim-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so it needs a writable, terminated buffer.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data())) path = buffer.data();
    fd = path.empty() ? -1 : ::open(path.c_str(), O_RDONLY | O_DIRECTORY);
  }
  // The names go first, as rmdir removes only an empty directory. A name that is not there just
  // fails, and the answer is ignored.
  ~RealDir() {
    for (const char* name : kNames) ::unlinkat(fd, name, 0);
    if (fd >= 0) ::close(fd);
    if (!path.empty()) ::rmdir(path.c_str());
  }
  std::vector<std::string> List() const {
    std::vector<std::string> names;
    // closedir closes the descriptor its stream was made from, so the listing opens one of its
    // own. A dup of fd would not do, as it would share fd's read position.
    int copy = ::openat(fd, ".", O_RDONLY | O_DIRECTORY);
    DIR* dir = ::fdopendir(copy);
    while (dirent* e = dir ? ::readdir(dir) : nullptr) {
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    }
    if (dir) ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
  }
};

struct Answer {
  long result = 0;
  int error = 0;
  std::string text;  // bytes read, a look's facts, a listing
  bool operator==(const Answer&) const = default;
};

// A count or, below zero, an errno, as the server's calls answer.
void Count(Answer& a, ssize_t n) {
  // An n of -EBADF becomes result -1 with error EBADF; an n of 12 becomes result 12 with error 0.
  a.result = n < 0 ? -1 : n;
  a.error = n < 0 ? static_cast<int>(-n) : 0;
}

std::string Describe(const Answer& a) {
  return std::to_string(a.result) + (a.error ? std::string(" ") + strerrorname_np(a.error) : "") +
         (a.text.empty() ? "" : " [" + a.text + "]");
}

// The same file is the same file on both sides: inode numbers are paired as they appear.
struct Identities {
  std::map<uint64_t, uint64_t> sim_to_real;
  // The first meeting binds a simulated number to the real one beside it: after 5 met 900, 5 with
  // 900 is "same" and 5 with 901 is "other". Only the simulated number is the key, so a real
  // number used again for a new file can be bound to a new simulated one.
  std::string Name(uint64_t sim, uint64_t real) {
    auto [it, fresh] = sim_to_real.emplace(sim, real);
    return fresh || it->second == real ? "same" : "other";
  }
};

std::string LookFacts(char kind, off_t size, nlink_t links, const std::string& identity) {
  return std::string(1, kind) + " size " + std::to_string(size) + " links " + std::to_string(links) + " " + identity;
}

char KindOf(mode_t mode) { return S_ISDIR(mode) ? 'd' : S_ISLNK(mode) ? 'l' : 'f'; }

char KindOf(SimInode::Kind kind) {
  return kind == SimInode::Kind::kDir ? 'd' : kind == SimInode::Kind::kLink ? 'l' : 'f';
}

// A call that finds no open file to work on is skipped but still counts towards kCallsPerSeed.
bool RunOne(uint64_t seed) {
  Rng rng(seed * 0x2545f4914f6cdd1dull + 3);
  RealDir real;
  if (real.fd < 0) {
    std::printf("differential seed %llu: no scratch directory\n", static_cast<unsigned long long>(seed));
    return false;
  }
  FileServer sim(false, true);
  Identities ids;
  struct Handle {
    uint64_t ino;
    int fd;
    int flags;
  };
  std::vector<Handle> open_files;
  for (int call = 0; call < kCallsPerSeed; ++call) {
    std::string name = kNames[rng.Below(5)];
    std::string other = kNames[rng.Below(5)];
    Answer s, r;
    std::string what;
    switch (rng.Below(9)) {
      case 0: {  // open
        int flags = kFlags[rng.Below(sizeof kFlags / sizeof kFlags[0])];
        what = "open " + name + " flags " + std::to_string(flags);
        uint64_t ino = 0;
        s.error = sim.Open(name, flags, 0644, -1, ino);
        s.result = s.error ? -1 : 0;
        int fd = ::openat(real.fd, name.c_str(), flags | O_CLOEXEC, 0644);
        r.error = fd < 0 ? errno : 0;
        r.result = fd < 0 ? -1 : 0;
        // Only a file that opened on both sides is kept. If one side alone succeeded, its file is
        // closed here and the differing errors end the seed below.
        if (!s.error && fd >= 0) open_files.push_back({ino, fd, flags});
        else if (!s.error) sim.Close(ino);
        else if (fd >= 0) ::close(fd);
        break;
      }
      case 1: case 2: {  // a write or a read at an offset
        if (open_files.empty()) continue;
        Handle& h = open_files[rng.Below(open_files.size())];
        // Offsets often lie past the end of a short file, so writes leave gaps and reads start
        // beyond the end.
        off_t at = static_cast<off_t>(rng.Below(400));
        size_t size = 1 + rng.Below(300);
        if (rng.OneIn(2)) {
          std::string bytes(size, static_cast<char>('a' + rng.Below(26)));
          what = "pwrite " + std::to_string(size) + " at " + std::to_string(at);
          // The simulated server is given an inode number, not a descriptor, so the access mode is
          // checked here from the flags of the open.
          Count(s, OpenedFor(h.flags, true) ? sim.Write(h.ino, at, bytes.data(), size) : -EBADF);
          Count(r, ::pwrite(h.fd, bytes.data(), size, at) < 0 ? -errno : static_cast<ssize_t>(size));
        } else {
          std::string a(size, '\0'), b(size, '\0');
          what = "pread " + std::to_string(size) + " at " + std::to_string(at);
          Count(s, OpenedFor(h.flags, false) ? sim.Read(h.ino, at, a.data(), size) : -EBADF);
          ssize_t n = ::pread(h.fd, b.data(), size, at);
          Count(r, n < 0 ? -errno : n);
          if (s.result > 0) s.text = a.substr(0, static_cast<size_t>(s.result));
          if (r.result > 0) r.text = b.substr(0, static_cast<size_t>(r.result));
        }
        break;
      }
      case 3: {  // close
        if (open_files.empty()) continue;
        size_t i = rng.Below(open_files.size());
        what = "close";
        // A close has no answer to compare, hence the continue. Both sides close at the same
        // point, as a real file deleted while open lives on until its last close.
        sim.Close(open_files[i].ino);
        ::close(open_files[i].fd);
        open_files.erase(open_files.begin() + static_cast<long>(i));
        continue;
      }
      case 4: {
        what = "unlink " + name;
        uint64_t gone;
        s.error = sim.Unlink(name, gone);
        r.error = ::unlinkat(real.fd, name.c_str(), 0) == 0 ? 0 : errno;
        break;
      }
      case 5: {
        what = "rename " + name + " " + other;
        // The two names may be equal. A real rename of an existing file onto itself succeeds and
        // changes nothing, and the simulated one is held to that.
        s.error = sim.Rename(name, other);
        r.error = ::renameat(real.fd, name.c_str(), real.fd, other.c_str()) == 0 ? 0 : errno;
        break;
      }
      case 6: {
        what = "symlink " + name + " -> " + other;
        // The target may be missing or be the link itself, so later opens and looks also meet
        // dangling links and loops.
        s.error = sim.MakeLink(name, other);
        r.error = ::symlinkat(other.c_str(), real.fd, name.c_str()) == 0 ? 0 : errno;
        break;
      }
      case 7: {  // a look, not following, and one following
        bool follow = rng.OneIn(2);
        what = std::string(follow ? "stat " : "lstat ") + name;
        int error = 0;
        SimInode* inode = nullptr;
        if (follow) {
          inode = sim.Resolve(name, error);
        } else {
          inode = sim.Find(FileServer::Where{0, name});
          if (!inode) error = ENOENT;
        }
        struct stat st;
        int got = ::fstatat(real.fd, name.c_str(), &st, follow ? 0 : AT_SYMLINK_NOFOLLOW);
        s.error = inode ? 0 : error;
        r.error = got == 0 ? 0 : errno;
        if (inode && got == 0) {
          // lstat gives the length of the target's text as a link's size.
          off_t size = inode->kind == SimInode::Kind::kLink ? static_cast<off_t>(inode->target.size())
                                                            : static_cast<off_t>(inode->bytes.size());
          std::string identity = ids.Name(inode->ino, st.st_ino);
          // The simulated side says "same" outright and the real side carries the verdict of the
          // pairing, so a wrong identity makes the two texts differ.
          s.text = LookFacts(KindOf(inode->kind), size, static_cast<nlink_t>(inode->links), "same");
          r.text = LookFacts(KindOf(st.st_mode), st.st_size, st.st_nlink, identity);
        }
        break;
      }
      case 8: {
        what = "listing";
        s.text.clear();
        // Sorted here as in RealDir::List, since the order of a real listing is the file system's
        // own.
        for (const std::string& n : [&] { auto v = sim.List(0); std::sort(v.begin(), v.end()); return v; }()) s.text += n + " ";
        for (const std::string& n : real.List()) r.text += n + " ";
        break;
      }
    }
    // Delete, rename, symlink and the looks set only the error. Their result becomes -1 here, so
    // that a printed difference reads as the real call's answer would.
    if (s.error) s.result = -1;
    if (r.error) r.result = -1;
    if (!(s == r)) {
      std::printf("differential seed %llu, call %d, %s: simulated %s, real %s\n",
                  static_cast<unsigned long long>(seed), call, what.c_str(), Describe(s).c_str(),
                  Describe(r).c_str());
      for (Handle& h : open_files) ::close(h.fd);
      return false;
    }
  }
  for (Handle& h : open_files) ::close(h.fd);
  return true;
}

}  // namespace

int RunDifferential(uint64_t first, uint64_t last) {
  int differ = 0;
  // Both ends are included: 1 to 3 runs three seeds. A seed without a scratch directory counts as
  // one that differs.
  for (uint64_t seed = first; seed <= last; ++seed) differ += RunOne(seed) ? 0 : 1;
  std::printf("differential: %llu seeds of %d calls, %d that differ from a real directory\n",
              static_cast<unsigned long long>(last - first + 1), kCallsPerSeed, differ);
  return differ == 0 ? 0 : 1;
}

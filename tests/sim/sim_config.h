// What one simulated run is made of, drawn from its seed, and the overrides that change
// it. A configuration prints as a string of overrides ("nodes=3,visits=4,...") that,
// given back with the same seed, reproduces the run exactly; --shrink cuts that string
// down.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// How a machine's client speaks to the file server.
enum class Client { kLocal, kNfs, kSshfs, kSmb };

// Faults a run may be given; each seed picks a subset.
enum class Fault {
  kEio,            // a call fails with EIO, nothing done
  kEstale,         // ... with ESTALE
  kEintr,          // ... with EINTR (to be asked again; never an error)
  kEtimedout,      // ... with ETIMEDOUT
  kShortCount,     // a read or write does part of its bytes
  kEnospc,         // a write fails with ENOSPC
  kDoneThenError,  // the server carries a call out, the answer is EIO
  kCreateEexist,   // an exclusive create is carried out, the answer is EEXIST
  kCrashBefore,    // the node dies before the server applies a call
  kCrashAfter,     // ... after
  kOrderlyEnd,     // an ending signal at a wait of the guard (SIGTERM's path)
  kStall,          // the node stops for a while before a call (a stalled holder)
  kClockSkew,      // the machines' wall clocks are offset, drift and step
  kCount,
};

const char* FaultName(Fault fault);
const char* ClientName(Client client);

struct Config {
  uint64_t seed = 1;
  int nodes = 4;
  int machines = 2;
  int visits = 6;     // per node
  int players = 4;    // records in player.dat, all with a register flag
  std::vector<Client> clients;  // per machine
  uint32_t faults = 0;          // bit per Fault
  int fault_rate = 400;         // a fault kind strikes one call in this many
  // Outside the share's documented requirements: clients cache attributes and lookups
  // for a second or more, and the server has 2-second times and gives a freed inode
  // number again at once.
  bool lax = false;
  bool register_elsewhere = false;  // KELVARN.DAT a link onto a second device
  bool sorted_listing = true;   // readdir in name order, else in creation order
  int day_seconds = 30;         // virtual seconds in a day of the wall clock
  std::vector<int> offsets_s;   // per machine, wall clock offset from the server's
  bool Has(Fault f) const { return (faults >> static_cast<int>(f)) & 1u; }
};

Config ConfigForSeed(uint64_t seed, int nodes, int machines, int visits);
// "key=value,..." applied to config; an error text, or nullopt when it was all good.
std::optional<std::string> ApplyOverrides(Config& config, const std::string& overrides);
std::string Overrides(const Config& config);

/*
 * Turns a seed into the settings of one simulated run, writes those settings out as text and reads
 * such text back over them. ConfigForSeed draws the values from one random stream, Overrides
 * prints them in key=value form, and ApplyOverrides takes that form apart again with Split and
 * Number, changing the keys it is given. Printing and parsing share the name tables, so they agree
 * on spelling. The seed is not part of the printed text and has to be given beside it.
 */
#include "tests/sim/sim_config.h"

#include <cstdlib>
#include <sstream>

#include "tests/sim/sim_random.h"

namespace {

// Indexed by a Fault's value, so the names must stand in the order of the enum, and a new kind
// needs its name at the same place.
constexpr const char* kFaultNames[] = {
    "eio",   "estale", "eintr", "etimedout", "short", "enospc", "done-then-error",
    "create-eexist", "crash-before", "crash-after", "orderly-end", "stall", "clock-skew",
};
constexpr const char* kClientNames[] = {"local", "nfs", "sshfs", "smb"};

// Empty parts are dropped: "a,,b" gives two parts and an empty text gives none.
std::vector<std::string> Split(const std::string& text, char by) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, by)) {
    if (!part.empty()) parts.push_back(part);
  }
  return parts;
}

// The text counts as a number only when strtol reached its terminator, so "12x" gives nullopt.
// Empty text needs its own test, as the end pointer stands at the terminator there too.
std::optional<long> Number(const std::string& text) {
  char* end = nullptr;
  long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0') return std::nullopt;
  return value;
}

}  // namespace

const char* FaultName(Fault fault) { return kFaultNames[static_cast<int>(fault)]; }
const char* ClientName(Client client) { return kClientNames[static_cast<int>(client)]; }

// The order of the draws is part of what a seed means: a draw added, removed or moved changes the
// settings drawn after it. The number of machines counts too, as a client is drawn for each before
// the faults.
Config ConfigForSeed(uint64_t seed, int nodes, int machines, int visits) {
  Rng rng(seed * 0x9e3779b97f4a7c15ull + 17);
  Config c;
  c.seed = seed;
  c.nodes = nodes;
  c.machines = machines;
  c.visits = visits;
  c.players = static_cast<int>(rng.Between(2, 8));
  for (int m = 0; m < machines; ++m) c.clients.push_back(static_cast<Client>(rng.Below(4)));
  // About a third of the kinds, so that each seed looks at a few at a time.
  for (int f = 0; f < static_cast<int>(Fault::kCount); ++f) {
    if (rng.OneIn(3)) c.faults |= 1u << f;
  }
  c.fault_rate = static_cast<int>(rng.Between(60, 600));
  c.register_elsewhere = rng.OneIn(4);
  c.lax = rng.OneIn(6);
  c.sorted_listing = rng.OneIn(2);
  c.day_seconds = static_cast<int>(rng.Between(4, 60));
  for (int m = 0; m < machines; ++m) {
    // Needs the fault set drawn above. With clock skew each offset lies within an hour and a half
    // either way; without it no draw is made.
    c.offsets_s.push_back(c.Has(Fault::kClockSkew) ? static_cast<int>(rng.Between(-5400, 5400)) : 0);
  }
  return c;
}

std::string Overrides(const Config& c) {
  std::ostringstream out;
  out << "nodes=" << c.nodes << ",machines=" << c.machines << ",visits=" << c.visits
      << ",players=" << c.players << ",clients=";
  for (size_t m = 0; m < c.clients.size(); ++m) out << (m ? "+" : "") << ClientName(c.clients[m]);
  out << ",faults=";
  bool any = false;
  for (int f = 0; f < static_cast<int>(Fault::kCount); ++f) {
    if (!c.Has(static_cast<Fault>(f))) continue;
    out << (any ? "+" : "") << kFaultNames[f];
    any = true;
  }
  if (!any) out << "none";
  out << ",rate=" << c.fault_rate << ",lax=" << c.lax << ",elsewhere=" << c.register_elsewhere
      << ",sorted=" << c.sorted_listing << ",day=" << c.day_seconds << ",offsets=";
  for (size_t m = 0; m < c.offsets_s.size(); ++m) out << (m ? "+" : "") << c.offsets_s[m];
  return out.str();
}

// Items are applied to c one by one, so after an error text the items before the bad one have
// already taken effect. A key given twice ends with its last value.
std::optional<std::string> ApplyOverrides(Config& c, const std::string& overrides) {
  for (const std::string& item : Split(overrides, ',')) {
    size_t eq = item.find('=');
    if (eq == std::string::npos) return "no value in " + item;
    std::string key = item.substr(0, eq);
    std::string value = item.substr(eq + 1);
    std::optional<long> n = Number(value);
    auto positive = [&](int& field) -> std::optional<std::string> {
      // The range is checked on the long, before the cast to int could change the value.
      if (!n || *n < 1 || *n > 100000) return "bad number in " + item;
      field = static_cast<int>(*n);
      return std::nullopt;
    };
    std::optional<std::string> error;
    if (key == "nodes") {
      error = positive(c.nodes);
    } else if (key == "machines") {
      error = positive(c.machines);
    } else if (key == "visits") {
      error = positive(c.visits);
    } else if (key == "players") {
      error = positive(c.players);
      if (!error && c.players > 150) error = "at most 150 players";
    } else if (key == "rate") {
      error = positive(c.fault_rate);
    } else if (key == "day") {
      error = positive(c.day_seconds);
    } else if (key == "lax" || key == "elsewhere" || key == "sorted") {
      if (!n || (*n != 0 && *n != 1)) return "0 or 1 in " + item;
      bool& flag = key == "lax" ? c.lax : key == "elsewhere" ? c.register_elsewhere
                                                             : c.sorted_listing;
      flag = *n == 1;
    } else if (key == "clients") {
      c.clients.clear();
      for (const std::string& name : Split(value, '+')) {
        int found = -1;
        for (int i = 0; i < 4; ++i) found = name == kClientNames[i] ? i : found;
        if (found < 0) return "no client " + name;
        c.clients.push_back(static_cast<Client>(found));
      }
    } else if (key == "faults") {
      c.faults = 0;
      for (const std::string& name : Split(value, '+')) {
        if (name == "none") continue;
        int found = -1;
        for (int f = 0; f < static_cast<int>(Fault::kCount); ++f) {
          found = name == kFaultNames[f] ? f : found;
        }
        if (found < 0) return "no fault " + name;
        c.faults |= 1u << found;
      }
    } else if (key == "offsets") {
      c.offsets_s.clear();
      for (const std::string& part : Split(value, '+')) {
        std::optional<long> o = Number(part);
        if (!o) return "bad offset " + part;
        c.offsets_s.push_back(static_cast<int>(*o));
      }
    } else {
      return "no setting " + key;
    }
    if (error) return error;
  }
  // Machines without a client or an offset of their own take the first machine's.
  c.clients.resize(static_cast<size_t>(c.machines), c.clients.empty() ? Client::kLocal : c.clients[0]);
  // Done after the last item, so "machines=" may stand before or after the lists. With machines=3,
  // offsets=10 becomes 10, 0, 0; a list longer than the number of machines is cut.
  c.offsets_s.resize(static_cast<size_t>(c.machines), 0);
  return std::nullopt;
}

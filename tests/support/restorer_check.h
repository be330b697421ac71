// The one check every scoped restorer of a test seam passes: an outer scope installs its
// value, an inner one (left normally, then by an end unwinding past it) another, and each
// end puts back exactly what its scope found. A row says how to install each value and
// how to see which value is in force.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct RestorerRow {
  const char* id;
  std::function<std::shared_ptr<void>()> outer;  // a restorer with the outer value
  std::function<std::shared_ptr<void>()> inner;  // one with the inner value
  std::function<std::string()> in_force;         // what the seam holds now
};

void ExpectPutsBack(const RestorerRow& row);

// The value in force of a seam whose setter returns what it replaced (a function, or a
// function and its context), as its bytes.
template <typename Value, Value (*Set)(Value)>
std::string SeamInForce() {
  Value value = Set(Value{});
  Set(value);
  return std::string(reinterpret_cast<const char*>(&value), sizeof value);
}

// A row for a ScopedSeam: the outer and inner values are two test functions.
template <typename Scoped, typename Value, Value (*Set)(Value)>
RestorerRow SeamRow(const char* id, Value outer, Value inner) {
  return RestorerRow{id, [outer] { return std::make_shared<Scoped>(outer); },
                     [inner] { return std::make_shared<Scoped>(inner); },
                     SeamInForce<Value, Set>};
}

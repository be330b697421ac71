/*
 * Nests two restorers from one row and compares the value in force after each step, so a restorer
 * that resets to a fixed default instead of what it found fails once the inner scope ends.
 */
#include "tests/support/restorer_check.h"

#include <gtest/gtest.h>

#include "hostio/end_module.h"

void ExpectPutsBack(const RestorerRow& row) {
  SCOPED_TRACE(row.id);
  const std::string found = row.in_force();
  {
    std::shared_ptr<void> outer = row.outer();
    const std::string outer_value = row.in_force();
    EXPECT_NE(outer_value, found) << "the outer value is installed";
    {
      std::shared_ptr<void> inner = row.inner();
      EXPECT_NE(row.in_force(), outer_value) << "the inner value is installed";
      EXPECT_NE(row.in_force(), found);
    }
    EXPECT_EQ(row.in_force(), outer_value) << "the inner scope's end puts the outer value back";
    try {
      // Unwinding destroys this before the handler is entered, so the check after it sees the
      // outer value.
      std::shared_ptr<void> inner = row.inner();
      throw ModuleEnd{5};
    } catch (const ModuleEnd&) {
    }
    EXPECT_EQ(row.in_force(), outer_value) << "so does an end unwinding past it";
  }
  EXPECT_EQ(row.in_force(), found) << "the outer scope's end puts back what it found";
}

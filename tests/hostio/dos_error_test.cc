/*
 * Checks that an errno, taken together with the file operation that met it, maps to a DOS error
 * number, and that a failed operation reports that number in words and ends with it as exit code.
 */
#include "hostio/dos_error.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "hostio/end_module.h"

namespace {

TEST(DosErrorNumber, Table) {
  struct Case {
    int err;
    // The errno alone does not settle the number: EINVAL gives 100 for Read, 101 for Write and 5
    // for Open.
    FileOp op;
    int number;
  } cases[] = {
      {ENOENT, FileOp::Open, 2},     {ENOTDIR, FileOp::Open, 3},   {ENAMETOOLONG, FileOp::Open, 3},
      {ELOOP, FileOp::Open, 3},      {EMFILE, FileOp::Open, 4},    {ENFILE, FileOp::Create, 4},
      {EACCES, FileOp::Open, 5},     {EPERM, FileOp::Delete, 5},   {EROFS, FileOp::Create, 5},
      {EISDIR, FileOp::Open, 5},     {ETXTBSY, FileOp::Open, 5},   {EBADF, FileOp::Read, 6},
      {EXDEV, FileOp::Rename, 17},   {ENOSPC, FileOp::Write, 101}, {EDQUOT, FileOp::Write, 101},
      {EFBIG, FileOp::Write, 101},   {EIO, FileOp::Write, 101},    {EIO, FileOp::Read, 100},
      {EINVAL, FileOp::Read, 100},   {EINVAL, FileOp::Write, 101}, {EINVAL, FileOp::Open, 5},
      {EEXIST, FileOp::Create, 5},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DosErrorNumber(c.err, c.op), c.number) << c.err << " op " << int(c.op);
  }
}

// Capture gets a null context, so the text is kept in this global, which outlasts the sink's block
// below.
std::string g_reported;
void Capture(void*, const std::string& text) { g_reported = text; }

TEST(FailFileOp, ReportsAndEndsWithTheNumber) {
  {
    ScopedErrorReportSink capture({Capture, nullptr});
    try {
      FailFileOp(FileOp::Open, "player.dat", ENOENT);
      // Reached only if FailFileOp returns instead of throwing ModuleEnd.
      FAIL() << "no end";
    } catch (const ModuleEnd& end) {
      EXPECT_EQ(end.exit_code, 2);
    }
  }
  EXPECT_EQ(g_reported, "Error 2 opening player.dat (file not found)");
  EXPECT_EQ(ErrorReportText(101, FileOp::Write, "KELVARN.DAT"),
            "Error 101 writing KELVARN.DAT (disk write error)");
}

}  // namespace

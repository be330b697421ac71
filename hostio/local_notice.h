// Plain lines for the sysop's local screen, never for the caller.
//
// Used where the host interface has something to say to the sysop without going through
// the door kit (a missing shared file). The door layer points the sink at its local screen;
// until then lines go to standard error.
#pragma once

#include <string>
#include <string_view>

#include "hostio/scoped_seam.h"

// Shows the text and a line end.
void LocalNotice(std::string_view line);

// A sink receives the text without its line end and shows both: show(context, line).
struct LocalNoticeSink {
  void (*show)(void* context, const std::string& line) = nullptr;
  void* context = nullptr;
};
// A sink without `show` puts the standard-error sink back; the sink replaced is returned.
LocalNoticeSink SetLocalNoticeSink(LocalNoticeSink sink);
// Tests: a sink of their own for one scope.
using ScopedLocalNoticeSink = ScopedSeam<LocalNoticeSink, SetLocalNoticeSink>;
void WriteNoticeToStderr(const std::string& line);

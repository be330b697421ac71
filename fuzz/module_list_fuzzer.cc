// Feeds arbitrary bytes to the module list's reader, remover and entry placement as if
// they were 3RDPARTY.DAT, and checks what must hold for any list.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "installer/module_list.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view list(reinterpret_cast<const char*>(data), size);
  bool had_entry = ListHasProgramLine(list);

  // A removal leaves no program line, nothing after a Ctrl-Z, every line ended in CR LF,
  // and nothing more to remove.
  std::string removed = ListWithoutEntries(list);
  Check(!ListHasProgramLine(removed));
  Check(removed.find('\x1a') == std::string::npos);
  Check(removed.empty() || removed.ends_with("\r\n"));
  Check(ListWithoutEntries(removed) == removed);
  if (!had_entry) Check(ListWithoutEntries(list) == removed);

  // The entry lands where the text ends, and is found there afterwards; on a list that
  // held no entry, installing and then removing gives back its lines.
  EntryAppend plan = PlanEntryAppend(list);
  Check(plan.write_at <= list.size());
  Check(plan.write_at == list.size() || list[plan.write_at] == '\x1a');
  std::string installed = std::string(list.substr(0, plan.write_at)) + plan.bytes;
  Check(ListHasProgramLine(installed));
  if (!had_entry) Check(ListWithoutEntries(installed) == removed);
  return 0;
}

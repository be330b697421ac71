// Entries that are not regular files, made where a program expects one of its files.
#pragma once

#include <string>

enum class SpecialKind { kFifo, kSocket, kDevice, kDirectory };
inline constexpr SpecialKind kSpecialKinds[] = {SpecialKind::kFifo, SpecialKind::kSocket,
                                                SpecialKind::kDevice, SpecialKind::kDirectory};
const char* SpecialKindName(SpecialKind kind);

// A device is a link to /dev/zero (making a device node needs privileges the tests
// may lack); a socket is a bound UNIX socket nobody listens on.
void MakeSpecialFile(SpecialKind kind, const std::string& path);
// Removes whatever entry stands at path.
void RemoveEntry(const std::string& path);

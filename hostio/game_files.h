// The game directory's files, by the names the programs use. A name is looked up without
// regard to letter case (hostio/names.h), so a spelling here matters where a program
// creates the file and where a report or notice names it; each is kept as the host game
// and the BBSes spell it.
//
//   player.dat      the host's player records (hostio/player_file.h)
//   KELVARN.DAT     who has visited today (hostio/visit_register.h)
//   error.log       the one line left when a shared file is missing (hostio/file_guard.h)
//   3RDPARTY.DAT    the host's module list (installer/module_list.h)
//   temp            the installer's rewrite of that list, renamed over it
//   node<N>.dat     a node's configuration, else ddplus.ctl (hostio/node_settings.h)
//   info.<N>        the host's drop file for node N
//   player.daX, KELVARN.DAX   the lock beside each guarded file (LockName)
#pragma once

#include <string>
#include <string_view>

inline constexpr const char* kPlayerFileName = "player.dat";
inline constexpr const char* kRegisterFileName = "KELVARN.DAT";
inline constexpr const char* kErrorLogName = "error.log";
inline constexpr const char* kModuleListName = "3RDPARTY.DAT";
inline constexpr const char* kWorkFileName = "temp";
inline constexpr const char* kSharedNodeConfigName = "ddplus.ctl";

// "node" + node argument + /M suffix + ".dat".
std::string NodeConfigName(std::string_view node_arg, std::string_view suffix);
// "info." + node argument.
std::string DropFileName(std::string_view node_arg);
// The lock file's name for a guarded file: the name with its last character replaced by
// "X".
std::string LockName(std::string_view name);

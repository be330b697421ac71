/*
 * Builds file names purely as text, without touching the disk.
 */
#include "hostio/game_files.h"

std::string NodeConfigName(std::string_view node_arg, std::string_view suffix) {
  return "node" + std::string(node_arg) + std::string(suffix) + ".dat";
}

std::string DropFileName(std::string_view node_arg) { return "info." + std::string(node_arg); }

std::string LockName(std::string_view name) {
  std::string lock(name);
  // back() on an empty string is undefined, so an empty name stays empty.
  if (!lock.empty()) lock.back() = 'X';
  return lock;
}

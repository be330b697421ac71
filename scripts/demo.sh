#!/usr/bin/env bash
# Builds the programs and starts a local visit in this terminal, in a fresh scratch game
# directory (demo/game) with sample players. The sysop's status line is the bottom row;
# F1 shows the sysop's keys. Needs only a compiler, CMake and Ninja (installed when
# missing); the tests are not built.
#   scripts/demo.sh          visit as player 0
#   scripts/demo.sh 4        visit as player 4 (0..5)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/ensure_packages.sh demo
cmake -S . -B build/demo -G Ninja -DKELVARN_TESTS=OFF >/dev/null
cmake --build build/demo --target kelvarn kelvarn-install make_game_dir >/dev/null
game=demo/game
rm -rf "$game"
mkdir -p "$game"
build/demo/make_game_dir "$game" "${1:-0}"
cd "$game"
status=0
./KELVARN.EXE 1 || status=$?
echo
echo "kelvarn ended with exit code $status; the game directory is $(pwd)"

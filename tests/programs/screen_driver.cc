// Drives the local screen and the console on a real terminal, for the end-to-end tests.
//
//   screen_driver [CONSOLE-PATH]
//
// Opens the console on standard input/output (or on the path), draws a sample screen
// with a status row, then echoes each decoded local key on standard error as
// "KEY F1" / "KEY 97" and shows typed characters on the screen. After every draw it
// writes the model to standard error as "FRAME <hex of char,attr per cell> <row> <col>".
// F1 puts the help line on the status row. "q", end of input or SIGTERM/SIGINT/SIGHUP
// end the run with the terminal restored.
#include <poll.h>
#include <signal.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "door/console.h"
#include "door/local_screen.h"
#include "door/status_line.h"
#include "tests/support/process.h"

namespace {

volatile sig_atomic_t g_stop = 0;

void OnSignal(int) { g_stop = 1; }

void Report(const std::string& line) {
  std::string text = line + "\n";
  fwrite(text.data(), 1, text.size(), stderr);
  fflush(stderr);
}

void ReportFrame(const LocalScreen& s) {
  static const char kHex[] = "0123456789abcdef";
  std::string line = "FRAME ";
  for (const Cell& cell : s.cells) {
    for (uint8_t b : {cell.ch, cell.attr}) {
      line += kHex[b >> 4];
      line += kHex[b & 15];
    }
  }
  Report(line + " " + std::to_string(s.row) + " " + std::to_string(s.col));
}

std::string KeyName(const LocalKey& key) {
  switch (key.kind) {
    case LocalKeyKind::kF1: return "F1";
    case LocalKeyKind::kF2: return "F2";
    case LocalKeyKind::kF7: return "F7";
    case LocalKeyKind::kF8: return "F8";
    case LocalKeyKind::kF10: return "F10";
    case LocalKeyKind::kChar: break;
  }
  return std::to_string(static_cast<unsigned char>(key.ch));
}

void DrawSample(LocalScreen& s) {
  ScreenClearAll(s);
  ScreenWriteAnsi(s, "\x1b[1;33mKelvarn Version 1.0\r\n");
  ScreenWriteAnsi(s, "\x1b[1;32m-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-\x1b[0;32m\r\n\r\n");
  ScreenWriteAnsi(s, "\x1b[0;36m\xc9\xcd\xcd\xcd\xbb \x01\x02\x03 \xb0\xb1\xb2\xdb \x80\x9b\xe1\r\n");
  ScreenWriteAnsi(s, "\x1b[0;37mA caller typed: ");
  // A caller's bytes shown as they are: the escape is a glyph, never a command.
  ScreenWritePlain(s, "\x1b[2J\x1b]0;x\x07!");
  ScreenNewLine(s);
  ScreenWriteAnsi(s, "\x1b[44;1;37m on blue \x1b[0m\r\n\x1b[5;1m blinking \x1b[0m\r\n> ");
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &sa, nullptr);

  Console console;
  std::string path = argc > 1 ? argv[1] : "";
  if (!console.Open(path)) {
    Report("Cannot open " + path + ": " + std::strerror(errno));
    return 1;
  }

  LocalScreen screen;
  StatusLine status;
  status.attr = StatusAttr(14, 1);
  StatusFacts facts{"JOE BLOGGS", "Kelvarn", 1, 60};
  DrawSample(screen);
  StatusRefresh(status, screen, facts, NowMs());
  console.Draw(screen);
  ReportFrame(screen);
  Report("READY");

  bool quit = false;
  while (!quit && !g_stop) {
    int fd = console.KeyFd();
    int wait = console.KeyWaitMs(NowMs());
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, fd >= 0 ? 1 : 0, wait >= 0 ? wait : 1000);
    if (r < 0 && errno != EINTR) break;
    std::vector<LocalKey> keys;
    bool eof = false;
    if (r > 0) console.ReadKeys(NowMs(), keys, &eof);
    console.KeyTimeout(NowMs(), keys);
    for (const LocalKey& key : keys) {
      Report("KEY " + KeyName(key));
      if (key.kind == LocalKeyKind::kF1) StatusShowHelp(status, screen, NowMs());
      if (key.kind != LocalKeyKind::kChar) continue;
      if (key.ch == 'q') quit = true;
      if (key.ch == '\r') {
        ScreenNewLine(screen);
      } else {
        ScreenWritePlain(screen, std::string(1, key.ch));
      }
    }
    if (eof) {
      Report("EOF");
      quit = true;
    }
    StatusRefresh(status, screen, facts, NowMs());
    if (!keys.empty()) {
      console.Draw(screen);
      ReportFrame(screen);
    }
  }
  console.Restore();
  console.WriteAfterRestore("screen_driver: done\n");
  console.Close();
  return 0;
}

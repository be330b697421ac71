#include "tests/support/kit_script.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>

#include "door/event_loop.h"
#include "door/supervisor.h"
#include "hostio/end_module.h"

KitStep Tick() { return {KitStep::kTick, "", 0}; }
KitStep Caller(std::string bytes) { return {KitStep::kCaller, std::move(bytes), 0}; }
KitStep Sysop(std::string bytes) { return {KitStep::kSysop, std::move(bytes), 0}; }
KitStep HangUp(int with_signal) { return {KitStep::kHangUp, "", with_signal}; }
KitStep Signal(int number) { return {KitStep::kSignal, "", number}; }
KitStep At(int64_t ms, KitStep step) {
  step.at_ms = ms;
  return step;
}

namespace {

// Each read's bytes (on a message socket, one write of the run's each).
void ReadWhatCame(int fd, std::vector<std::string>* into) {
  static char buf[1 << 17];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (fd < 0 || ::poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) return;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return;
    if (into != nullptr) into->emplace_back(buf, static_cast<size_t>(n));
  }
}

}  // namespace

// On descriptors a wait sleeps in the kernel's poll: the supervisor's test sleep stands
// in for it, a plain function that reaches the one script running.
struct KitScriptSeams {
  static inline KitScript* running = nullptr;
  static void Sleep(int timeout_ms) { running->Sleep(timeout_ms); }
};

KitScript::KitScript() : messages_(true) {
  settings.ComPort = 1;
  settings.BaudRate = 38400;
  settings.LocalMode = false;
  settings.MinutesLeft = 60;
  settings.StartClock = now_ms;
  settings.CallerName = "SAMPLE CALLER";
  settings.DisplayMode = 5;  // no RIP probe unless a row asks for one
  // Any console but NONE: the run draws on the sysop's port.
  settings.Console = {ConsoleKind::kPath, "sysop"};
}

KitScript::KitScript(OnDescriptors sides) : KitScript() {
  fakes_ = false;
  messages_ = sides.socket_type == SOCK_SEQPACKET;
  int fds[2];
  if (::socketpair(AF_UNIX, sides.socket_type | SOCK_CLOEXEC, 0, fds) != 0) {
    ADD_FAILURE() << "no socket pair";
    return;
  }
  program_side = fds[0];
  caller = fds[1];
  console = std::make_unique<Pty>();
  settings.Console = {ConsoleKind::kPath, console->slave_path};
}

KitScript::~KitScript() {
  if (caller >= 0) ::close(caller);
  if (program_side >= 0) ::close(program_side);
}

void KitScript::CallerTypes(const std::string& bytes) {
  if (fakes_) {
    caller_port.Type(bytes);
  } else {
    WriteAll(caller, bytes);
  }
}

void KitScript::SysopTypes(const std::string& bytes) {
  if (fakes_) {
    sysop_port.Type(bytes);
    return;
  }
  WriteAll(console->master, bytes);
  // A pseudo-terminal hands what its master is given to the slave a moment later: wait
  // (bounded) until the console can read it, so the run's next look finds it.
  pollfd p{console->slave, POLLIN, 0};
  ::poll(&p, 1, 2000);
}

void KitScript::CallerHangsUp() {
  if (fakes_) {
    caller_port.HangUp();
    return;
  }
  ::close(caller);
  caller = -1;
}

std::string KitScript::WindowAtEnd() const {
  std::string text;
  for (int row = 0; row < kWindowRows; ++row) text += ScreenRowText(screen_at_end, row) + "\n";
  return text;
}

int64_t KitScript::Look() {
  if (look_armed_ && --look_until_typed == 0) {
    look_armed_ = false;
    CallerTypes(typed_at_look);
  }
  return now_ms;
}

void KitScript::TakeStep(const KitStep& step) {
  switch (step.kind) {
    case KitStep::kTick: break;
    case KitStep::kCaller: CallerTypes(step.bytes); break;
    case KitStep::kSysop: SysopTypes(step.bytes); break;
    case KitStep::kHangUp:
      CallerHangsUp();
      if (step.signal != 0) ::raise(step.signal);
      break;
    case KitStep::kSignal: ::raise(step.signal); break;
  }
}

void KitScript::ReadCaller() {
  std::vector<std::string> reads;
  if (fakes_) {
    reads = caller_port.TakeWrites();
    caller_port.Read();
  } else {
    ReadWhatCame(caller, &reads);
  }
  std::string sent;
  for (std::string& read : reads) {
    sent += read;
    if (messages_) caller_writes.push_back(std::move(read));
  }
  caller_got += sent;
  if (in_body_ && !sent.empty() && !ExitHandlersRunning()) {
    heard.push_back(std::to_string(Elapsed()) + ": " + sent);
  }
}

void KitScript::Pause(int ms) {
  pauses.push_back(ms);
  if (messages_) {
    ReadCaller();
    caller_writes.push_back("(pause)");
  }
}

void KitScript::Sleep(int timeout_ms) {
  if (caller_reads || ExitHandlersRunning()) ReadCaller();
  // The sysop's window takes what is drawn.
  if (fakes_) {
    sysop_port.Read();
  } else {
    ReadWhatCame(console->master, nullptr);
  }
  if (ExitHandlersRunning()) return;  // the end's own waits: the caller reads, nothing more
  if (in_body_) {
    sleeps.push_back(timeout_ms);
    if (at_each_sleep && at_each_sleep(*this)) return;
    if (!typed_at_look.empty() && look_until_typed > 0 && !look_armed_) look_armed_ = true;
  }
  if (next_step < steps.size()) {
    const KitStep& step = steps[next_step];
    if (step.at_ms < 0) {
      ++next_step;
      if (step.kind == KitStep::kTick && timeout_ms > 0) now_ms += timeout_ms;
      TakeStep(step);
      return;
    }
    const int64_t wake = timeout_ms < 0 ? INT64_MAX : Elapsed() + timeout_ms;
    if (step.at_ms <= wake) {
      ++next_step;
      if (step.at_ms > Elapsed()) now_ms += step.at_ms - Elapsed();
      TakeStep(step);
      return;
    }
    if (timeout_ms >= 0) {
      now_ms += timeout_ms;
      return;
    }
    slept_for_ever = true;
  } else if (clock_runs_on && timeout_ms >= 0 && sleeps.size() < 10000) {
    now_ms += timeout_ms;
    return;
  }
  // The row's end never came: end the run rather than wait for ever.
  ran_out = true;
  ::raise(SIGTERM);
}

// The module's part of the run: the kit started on the script's sides, an exit handler
// (run before the kit's, as the module's would) that keeps the screen, then the body.
int KitScript::Run(const std::function<void(DoorRun&)>& body) {
  settings.StartClock = now_ms;
  auto chain = [&] {
    KitSides sides;
    sides.clock = &clock_;
    if (fakes_) {
      sides.caller = &caller_port;
      sides.sysop = &sysop_port;
    } else {
      sides.caller_in = sides.caller_out = program_side;
    }
    run = StartDoorKitFrom(settings, sides);
    InstallExitHandler([this] {
      screen_at_end = run->LocalScreenModel();
      ended_at_ms = Elapsed();
      in_body_ = false;
    });
    body_began_ms_ = now_ms;
    in_body_ = true;
    body(*run);
    EndModule(0);
  };
  int code = fakes_ ? RunOnFakes(chain) : RunOnDescriptors(chain);
  in_body_ = false;
  ReadCaller();
  return code;
}

int KitScript::RunOnFakes(const std::function<void()>& chain) {
  ScopedExitChain exit_chain;
  return RunWithExitChain(chain);
}

int KitScript::RunOnDescriptors(const std::function<void()>& chain) {
  KitScriptSeams::running = this;
  int code;
  {
    ScopedExitChain exit_chain;
    ScopedSleep sleep(KitScriptSeams::Sleep);
    code = RunWithExitChain(chain);
  }
  KitScriptSeams::running = nullptr;
  return code;
}

void WritePrompt(Door& door) {
  door.SetColor(2);
  door.WriteLine("");
  door.WriteText("Your command : [");
  door.SetColor(10);
  door.WriteText("E");
  door.SetColor(2);
  door.WriteText("] ");
}

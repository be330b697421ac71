#include "door/line_settings.h"

#include <sys/ioctl.h>

namespace {

// termios2 is reached by ioctl numbers of its own; KernelTermios2 is the generic layout,
// which these architectures use. Elsewhere only the classic speeds are set.
#if defined(__x86_64__) || defined(__i386__) || defined(__aarch64__) || defined(__arm__) || \
    defined(__riscv)
constexpr bool kHaveTermios2 = true;
static_assert(sizeof(KernelTermios2) == 44, "termios2 layout");
const unsigned long kGetTermios2 = _IOR('T', 0x2A, KernelTermios2);
const unsigned long kSetTermios2 = _IOW('T', 0x2B, KernelTermios2);
constexpr tcflag_t kSpeedOther = 0010000;  // BOTHER
constexpr tcflag_t kSpeedMask = 0010017;   // CBAUD
constexpr int kInputSpeedShift = 16;       // IBSHIFT
#else
constexpr bool kHaveTermios2 = false;
const unsigned long kGetTermios2 = 0;
const unsigned long kSetTermios2 = 0;
constexpr tcflag_t kSpeedOther = 0;
constexpr tcflag_t kSpeedMask = 0;
constexpr int kInputSpeedShift = 0;
#endif

struct ClassicSpeed {
  int32_t bps;
  speed_t code;
};

constexpr ClassicSpeed kClassicSpeeds[] = {
    {50, B50},         {75, B75},         {110, B110},       {134, B134},
    {150, B150},       {200, B200},       {300, B300},       {600, B600},
    {1200, B1200},     {1800, B1800},     {2400, B2400},     {4800, B4800},
    {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},
    {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600},
};

bool ClassicSpeedCode(int32_t bps, speed_t* code) {
  for (const ClassicSpeed& s : kClassicSpeeds) {
    if (s.bps == bps) {
      *code = s.code;
      return true;
    }
  }
  return false;
}

bool ReadTermios2(int fd, KernelTermios2* t) {
  return kHaveTermios2 && ::ioctl(fd, kGetTermios2, t) == 0;
}

bool WriteTermios2(int fd, const KernelTermios2& t) {
  return kHaveTermios2 && ::ioctl(fd, kSetTermios2, &t) == 0;
}

// 8 data bits, no parity, 1 stop bit; CLOCAL, HUPCL and flow control stay as the BBS set
// them.
void MakeEightNoneOne(termios& t) {
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB);
  t.c_cflag |= CS8 | CREAD;
}

// Speeds classic termios lacks go through termios2; where that fails too the line keeps
// the speed it had.
void SetOtherSpeed(int fd, int32_t speed) {
  KernelTermios2 t2;
  if (!ReadTermios2(fd, &t2)) return;
  t2.c_cflag &= ~(kSpeedMask | (kSpeedMask << kInputSpeedShift));
  t2.c_cflag |= kSpeedOther | (kSpeedOther << kInputSpeedShift);
  t2.c_ispeed = static_cast<speed_t>(speed);
  t2.c_ospeed = static_cast<speed_t>(speed);
  WriteTermios2(fd, t2);
}

// A DEVICE's framing and classic speed, into the raw modes `t` before they are set; true
// when the speed asked for is one classic termios lacks, for SetOtherSpeed once `t` took.
bool SetDeviceLine(int fd, termios& t, int32_t speed, LinkSpeedFound& speed_found) {
  MakeEightNoneOne(t);
  if (speed <= 0) return false;
  // The exact speeds as found, for a line whose speed changes now.
  speed_found.fd = fd;
  speed_found.saved = ReadTermios2(fd, &speed_found.modes);
  speed_t code;
  if (!ClassicSpeedCode(speed, &code)) return true;
  ::cfsetispeed(&t, code);
  ::cfsetospeed(&t, code);
  return false;
}

}  // namespace

bool TakeLine(TerminalGuard& guard, LinkSpeedFound& speed_found, int fd,
              const LineRequest& request) {
  bool other_speed = false;
  TerminalGuard::RawOptions raw;
  if (request.device) raw.put_back_without = HUPCL;
  raw.line_settings = [&](int, termios& t) {
    if (request.keep_line) ::tcflush(fd, TCIOFLUSH);
    if (request.device && !request.keep_line) {
      other_speed = SetDeviceLine(fd, t, request.speed, speed_found);
    }
  };
  if (!guard.MakeRaw(fd, raw)) {
    speed_found = LinkSpeedFound{};
    return false;
  }
  if (other_speed) SetOtherSpeed(fd, request.speed);
  return true;
}

void PutSpeedBack(LinkSpeedFound& speed_found) {
  // termios2 puts back the exact speed too, which the classic call cannot name.
  if (speed_found.saved) {
    KernelTermios2 modes = speed_found.modes;
    modes.c_cflag &= ~static_cast<tcflag_t>(HUPCL);  // as the guard put it back
    WriteTermios2(speed_found.fd, modes);
  }
  speed_found = LinkSpeedFound{};
}

int64_t LineSpeed(int fd) {
  KernelTermios2 t2;
  if (ReadTermios2(fd, &t2)) return t2.c_ospeed;
  termios t;
  if (::tcgetattr(fd, &t) != 0) return -1;
  speed_t code = ::cfgetospeed(&t);
  for (const ClassicSpeed& s : kClassicSpeeds) {
    if (s.code == code) return s.bps;
  }
  return -1;
}

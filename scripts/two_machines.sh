#!/usr/bin/env bash
# Sixty visits at once to one game directory reached over two sshfs mounts, as two BBS
# machines sharing it over the network would, and from the server's own directory. A
# private sshd on localhost serves the directory; the visits take turns: through the
# first mount, through the second, on the server. Prints rewards lost, visits left
# unmarked, every exit code, each error with its visit and report, and the locks left
# over, and exits non-zero if any is wrong.
#
#   scripts/two_machines.sh [VISITS]     (default 60, at most 150)
#
# Needs root or sudo (packages, /run/sshd, FUSE). Not part of the test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
visits=${1:-60}
[ "$visits" -ge 2 ] && [ "$visits" -le 150 ] || { echo "VISITS must be 2..150" >&2; exit 2; }

sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
missing=()
for pkg in openssh-server sshfs; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi

build=build/normal
if [ ! -x "$build/kelvarn" ]; then
  cmake -S . -B "$build" -G Ninja -DKELVARN_TESTS=OFF >/dev/null
  cmake --build "$build"
fi
kelvarn=$(realpath "$build/kelvarn")

work=$(mktemp -d /tmp/kelvarn-two-machines.XXXXXX)
game="$work/game"
mkdir -p "$game" "$work/machine1" "$work/machine2"
sshd_pid=""
cleanup() {
  touch "$work/done" 2>/dev/null || true
  sleep 0.5  # the callers' input feeders see it and leave the mounts
  for m in machine1 machine2; do
    fusermount3 -u "$work/$m" 2>/dev/null || fusermount -u "$work/$m" 2>/dev/null ||
      "${sudo_cmd[@]}" umount -l "$work/$m" 2>/dev/null || true
  done
  [ -n "$sshd_pid" ] && kill "$sshd_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The private sshd: its own host key, one authorised key, localhost only.
port=$((20000 + RANDOM % 20000))
ssh-keygen -q -t ed25519 -N "" -f "$work/host_key"
ssh-keygen -q -t ed25519 -N "" -f "$work/client_key"
cp "$work/client_key.pub" "$work/authorized_keys"
chmod 600 "$work/authorized_keys"
cat > "$work/sshd_config" <<CONF
ListenAddress 127.0.0.1
Port $port
HostKey $work/host_key
PidFile $work/sshd.pid
AuthorizedKeysFile $work/authorized_keys
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
StrictModes no
UsePAM no
Subsystem sftp internal-sftp
CONF
"${sudo_cmd[@]}" mkdir -p /run/sshd
/usr/sbin/sshd -f "$work/sshd_config" -D -e 2>"$work/sshd.log" &
sshd_pid=$!
for _ in $(seq 50); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.1
done

# Caching off, as a shared game directory needs (see the README).
for m in machine1 machine2; do
  sshfs -p "$port" "$(id -un)@127.0.0.1:$game" "$work/$m" \
    -o IdentityFile="$work/client_key",StrictHostKeyChecking=no,UserKnownHostsFile=/dev/null \
    -o dir_cache=no,entry_timeout=0,attr_timeout=0,negative_timeout=0
done

# One player per visit; a node configuration for every node; one drop file per node.
python3 - "$game" "$visits" <<'PY'
import sys
game, visits = sys.argv[1], int(sys.argv[2])
records = bytearray()
for n in range(visits):
    name = f"Player {n}".encode()
    rec = bytearray(236)
    rec[0] = len(name)
    rec[1:1 + len(name)] = name
    records += rec
open(f"{game}/player.dat", "wb").write(records)
open(f"{game}/ddplus.ctl", "wb").write(b"BBSTYPE LOCAL\r\nSTATUS OFF\r\n")
for n in range(visits):
    lines = [str(n), "5", "x", "x", "60", f"Caller {n}", "x", "x", "1", "38400", "0"]
    open(f"{game}/info.{n + 1}", "wb").write(("\r\n".join(lines) + "\r\n").encode())
PY
cp "$game/player.dat" "$work/player.before"

# Each caller enters, picks the knight coin, guesses the dragon and reads to the end;
# the input stays open until every visit is over.
echo "Starting $visits visits over two mounts and on the server..."
runs=()
for n in $(seq "$visits"); do
  case $(( n % 3 )) in
    0) machine="$work/machine1" ;;
    1) machine="$work/machine2" ;;
    *) machine="$game" ;;
  esac
  (
    cd "$machine"
    exec 0< <(printf 'ekd  '; while [ -d "$work" ] && [ ! -e "$work/done" ]; do sleep 0.2; done)
    # The subshell runs under set -e: the exit code is taken, not left to end it.
    code=0
    "$kelvarn" "$n" >"$work/out.$n" 2>"$work/err.$n" || code=$?
    echo "$code" >"$work/code.$n"
  ) &
  runs+=($!)
done
for pid in "${runs[@]}"; do wait "$pid" || true; done
touch "$work/done"

python3 - "$work" "$game" "$visits" <<'PY'
import os, sys
work, game, visits = sys.argv[1], sys.argv[2], int(sys.argv[3])
before = open(f"{work}/player.before", "rb").read()
after = open(f"{game}/player.dat", "rb").read()
reg = open(f"{game}/KELVARN.DAT", "rb").read() if os.path.exists(f"{game}/KELVARN.DAT") else b""
def read(path, mode="r"):
    try:
        with open(path, mode) as f:
            return f.read()
    except FileNotFoundError:
        return b"" if "b" in mode else ""
codes, lost, unmarked, bad, errors = {}, 0, 0, 0, {}
for n in range(1, visits + 1):
    code = read(f"{work}/code.{n}").strip() or "none recorded"
    codes[code] = codes.get(code, 0) + 1
    out = read(f"{work}/out.{n}", "rb")
    won = b"DEATH KNIGHT SKILL POINT!" in out
    r = n - 1
    gain = after[r * 236 + 214] - before[r * 236 + 214]
    if won and gain != 1: lost += 1
    if not won and gain != 0: bad += 1
    if len(reg) < 152 or reg[2 + r] != 1: unmarked += 1
    err = read(f"{work}/err.{n}").strip()
    if code != "0":
        report = err.splitlines()[-1] if err else "(no report)"
        print(f"  visit {n}: exit {code}: {report}")
        errors[report] = errors.get(report, 0) + 1
locks = [f for f in os.listdir(game) if f.upper() in ("PLAYER.DAX", "KELVARN.DAX")]
print(f"rewards lost: {lost}")
print(f"rewards made up: {bad}")
print(f"visits unmarked: {unmarked}")
print("exit codes: " + ", ".join(f"{c} x{k}" for c, k in sorted(codes.items())))
print(f"locks left: {len(locks)} {' '.join(locks)}")
for report, count in sorted(errors.items()):
    print(f"error x{count}: {report}")
sys.exit(0 if lost == bad == unmarked == len(locks) == 0 and list(codes) == ["0"] else 1)
PY

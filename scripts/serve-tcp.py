#!/usr/bin/env python3
"""Serves one node of a game directory on a TCP port, inetd-style, to try the module
with a telnet client:

    scripts/serve-tcp.py demo/game              # then: telnet 127.0.0.1 2323
    scripts/serve-tcp.py --port 4000 --node 2 --record 4 /srv/lord

For each connection it runs PROGRAM NODE in the game directory with the accepted socket
as standard input and output, as inetd (or systemd socket activation) hands a caller
over; the module sees a TCP socket and speaks telnet by itself. Start-up errors and
error reports go to this script's standard error, not to the caller. Callers are served
one at a time, since a node holds one caller; others wait until the visit ends.

The module plays a remote call only when the node's drop file says so (a COM port and a
speed on lines 9 and 10). With --record N the script writes INFO.<node> before every
visit, as the host game does, for a remote call of player record N; without it the drop
file in the directory is used as it is.
"""
import argparse
import os
import socket
import sys


def drop_file(record: int) -> bytes:
    lines = [str(record), "5", "1", "1", "60", "Telnet Caller", "", "", "1", "38400", "0"]
    return "".join(line + "\r\n" for line in lines).encode("ascii")


def serve_one(conn: socket.socket, args: argparse.Namespace) -> int:
    if args.record is not None:
        with open(os.path.join(args.game_dir, "info." + args.node), "wb") as f:
            f.write(drop_file(args.record))
    pid = os.fork()
    if pid == 0:
        try:
            os.chdir(args.game_dir)
            os.dup2(conn.fileno(), 0)
            os.dup2(conn.fileno(), 1)
            os.execv(args.program, [args.program, args.node])
        except OSError as error:
            print(f"serve-tcp: cannot run {args.program}: {error}", file=sys.stderr)
        os._exit(127)
    conn.close()
    _, status = os.waitpid(pid, 0)
    return os.waitstatus_to_exitcode(status)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("game_dir", help="the game directory (player.dat, node<N>.dat, ...)")
    parser.add_argument("--port", type=int, default=2323, help="TCP port (default 2323; 0 picks a free one)")
    parser.add_argument("--bind", default="127.0.0.1",
                        help="address to listen on (default 127.0.0.1, this machine only)")
    parser.add_argument("--node", default="1", help="node number given to the module (default 1)")
    parser.add_argument("--record", type=int, help="write INFO.<node> for a remote call as this record")
    parser.add_argument("--program", default="./KELVARN.EXE",
                        help="the module, relative to the game directory (default ./KELVARN.EXE)")
    args = parser.parse_args()
    if not os.path.isdir(args.game_dir):
        parser.error(f"{args.game_dir} is not a directory")
    if not args.node.isdigit() or not 1 <= len(args.node) <= 3:
        parser.error("--node takes a number of one to three digits")

    family = socket.AF_INET6 if ":" in args.bind else socket.AF_INET
    with socket.socket(family, socket.SOCK_STREAM) as listener:
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind((args.bind, args.port))
        listener.listen(8)
        port = listener.getsockname()[1]
        print(f"serve-tcp: node {args.node} of {args.game_dir} on {args.bind} port {port}",
              file=sys.stderr, flush=True)
        while True:
            conn, peer = listener.accept()
            with conn:
                code = serve_one(conn, args)
            print(f"serve-tcp: caller {peer[0]} done, exit code {code}", file=sys.stderr,
                  flush=True)


if __name__ == "__main__":
    try:
        sys.exit(main())
    except KeyboardInterrupt:
        sys.exit(0)

#!/usr/bin/env python3
"""A stand-in for systemd's notification socket: binds a datagram socket at
PATH and writes every message it receives to OUT as one JSON line with the
arrival time (monotonic seconds) and, when the message says READY=1, whether
the manager's web port already took a connection at that moment. Runs until
killed."""
import json
import socket
import sys
import time


def port_open(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


def main():
    path, out, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
    sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    sock.bind(path)
    with open(out, "a", buffering=1) as f:
        while True:
            data = sock.recv(65536).decode("utf-8", "replace")
            rec = {"t": time.monotonic(), "lines": data.split("\n")}
            if "READY=1" in rec["lines"]:
                rec["port_open"] = port_open(port)
            f.write(json.dumps(rec) + "\n")


if __name__ == "__main__":
    main()

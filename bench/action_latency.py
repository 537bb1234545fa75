#!/usr/bin/env python3
"""From the POST of an operator action to the stream line that shows its
effect, on the slowest of several live-stream clients of the real manager.

Opens CLIENTS "/stream" connections, then ACTIONS times, one after the other
with a random pause before each: sets the order's manual water correction to
a value other than its current one and times, for every client, the arrival of
the first line whose queue row for the order carries that value. The latency
of an action is the slowest client's. Prints p50, p95 and max in ms and, with
--report, writes them as JSON. Standard library only.
"""
import argparse
import json
import random
import selectors
import socket
import statistics
import sys
import time


class Stream:
    def __init__(self, host, port):
        self.sock = socket.create_connection((host, port), timeout=5)
        self.sock.sendall(b"GET /stream HTTP/1.1\r\nHost: bench\r\n\r\n")
        self.sock.setblocking(False)
        self.buf = b""
        self.headers_done = False

    def lines(self):
        """The stream lines received so far (decoded), consumed."""
        try:
            chunk = self.sock.recv(1 << 20)
        except BlockingIOError:
            return []
        if not chunk:
            raise RuntimeError("stream closed by the manager")
        self.buf += chunk
        if not self.headers_done:
            end = self.buf.find(b"\r\n\r\n")
            if end < 0:
                return []
            self.buf = self.buf[end + 4:]
            self.headers_done = True
        out = []
        while True:
            end = self.buf.find(b"\n\n")
            if end < 0:
                return out
            event, self.buf = self.buf[:end], self.buf[end + 2:]
            if event.startswith(b"data: "):
                out.append(json.loads(event[6:]))


def correction_of(structure, order):
    for row in structure.get("data") or []:
        if row.get("id") == order:
            return row.get("water_correction")
    return None


def post(host, port, path):
    with socket.create_connection((host, port), timeout=5) as s:
        s.sendall(f"POST {path} HTTP/1.1\r\nHost: bench\r\nContent-Length: 0\r\n"
                  "Connection: close\r\n\r\n".encode())
        head = b""
        while b"\r\n" not in head:
            part = s.recv(4096)
            if not part:
                break
            head += part
    if not head.startswith(b"HTTP/1.1 200"):
        raise RuntimeError(f"POST {path}: {head[:40]!r}")


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=7779)
    ap.add_argument("--order", required=True)
    ap.add_argument("--actions", type=int, default=200)
    ap.add_argument("--clients", type=int, default=10)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--report")
    args = ap.parse_args()
    rng = random.Random(args.seed)

    streams = [Stream(args.host, args.port) for _ in range(args.clients)]
    sel = selectors.DefaultSelector()
    for s in streams:
        sel.register(s.sock, selectors.EVENT_READ, s)
    current = {}
    deadline = time.monotonic() + 5
    while len(current) < len(streams):  # every client's first line
        if time.monotonic() > deadline:
            sys.exit("no first line on every stream within 5 s")
        for key, _ in sel.select(0.5):
            for line in key.data.lines():
                current[key.data] = correction_of(line, args.order)
    if any(v is None for v in current.values()):
        sys.exit(f"order {args.order} is not in the queue display")

    latencies = []
    value = next(iter(current.values()))
    for _ in range(args.actions):
        # A pause of 50 to 150 ms puts the actions anywhere in the loop's and
        # the diff thread's cycles.
        time.sleep(rng.uniform(0.05, 0.15))
        value = rng.choice([v for v in range(-10, 11) if v != value])
        waiting = set(streams)
        t0 = time.monotonic()
        post(args.host, args.port, f"/orders/{args.order}/manual_water_correction/{value}")
        slowest = None
        while waiting:
            if time.monotonic() - t0 > 5:
                sys.exit(f"the correction {value} did not reach {len(waiting)} streams in 5 s")
            for key, _ in sel.select(0.5):
                now = time.monotonic()
                for line in key.data.lines():
                    if key.data in waiting and correction_of(line, args.order) == value:
                        waiting.discard(key.data)
                        slowest = now - t0
        latencies.append(slowest * 1000)

    result = {
        "actions": len(latencies),
        "clients": len(streams),
        "p50_ms": round(statistics.median(latencies), 2),
        "p95_ms": round(percentile(latencies, 95), 2),
        "max_ms": round(max(latencies), 2),
    }
    print(f"{result['actions']} actions, slowest of {result['clients']} streams: "
          f"p50 {result['p50_ms']} ms, p95 {result['p95_ms']} ms, max {result['max_ms']} ms")
    if args.report:
        with open(args.report, "w") as f:
            json.dump(result, f)


if __name__ == "__main__":
    main()

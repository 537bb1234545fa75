#!/usr/bin/env python3
"""Load client for the manager's web service (standard library only).

Opens live-stream clients ("/stream") and idle keep-alive connections, holds
them, then lets them go, while sampling the manager's threads, memory and open
descriptors from /proc. Meanwhile it confirms every order the simulator drops
(read from the simulator's log), so that production goes on.

  stream_load.py --pid PID --simlog FILE [--streams N] [--idle N] [--hold S] ...

Checks, each a FAIL line and exit status 1:
- every stream client receives every line the manager sent during the hold
  (lines are told apart by their "t"), each within 5 s of the first client
  that got it: a client that misses one or lags was stalled; and the display
  changed at least twice during the hold, or the run proves little;
- no connection is refused, reset or closed by the manager while held, and
  every request on an idle connection is answered 200;
- after the clients have left, the manager's threads and descriptors come back
  to their baseline and its resident memory to within a margin of it. The
  simulator (--sim-pid) is stopped first, so the clients leave quiet streams,
  on which no write would show the manager that they are gone.
Prints the figures as text and writes them as JSON with --report.
"""

import argparse
import asyncio
import json
import os
import re
import signal
import statistics
import sys
import time

HOST = "127.0.0.1"


def proc_sample(pid):
    """Threads, resident KiB and open descriptors of a process, or None once it is gone."""
    try:
        with open(f"/proc/{pid}/status") as f:
            status = f.read()
        fds = len(os.listdir(f"/proc/{pid}/fd"))
    except OSError:
        return None
    threads = int(re.search(r"^Threads:\s+(\d+)", status, re.M).group(1))
    rss = int(re.search(r"^VmRSS:\s+(\d+)", status, re.M).group(1))
    return {"t": time.monotonic(), "threads": threads, "rss_kib": rss, "fds": fds}


class Figures:
    def __init__(self):
        self.failures = []
        self.refused = 0  # connects that failed
        self.closed = 0  # connections the manager ended while we held them
        self.bad_status = {}  # status -> count, on idle connections
        self.requests = 0  # requests answered 200 on idle connections
        self.confirmed = []
        self.confirm_errors = 0

    def fail(self, text):
        self.failures.append(text)
        print("FAIL:", text, flush=True)


async def read_head(reader):
    """Status code and headers (lower-case names) of one response."""
    head = await reader.readuntil(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    code = int(lines[0].split()[1])
    headers = {}
    for line in lines[1:]:
        if ":" in line:
            k, v = line.split(":", 1)
            headers[k.strip().lower()] = v.strip()
    return code, headers


async def simple_request(method, path, timeout=10):
    """One request on its own connection; its status, or None when it failed."""
    try:
        reader, writer = await asyncio.wait_for(asyncio.open_connection(HOST, PORT), timeout)
        writer.write(f"{method} {path} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                     f"Content-Length: 0\r\n\r\n".encode())
        code, _ = await asyncio.wait_for(read_head(reader), timeout)
        await asyncio.wait_for(reader.read(), timeout)
        writer.close()
        return code
    except (OSError, asyncio.TimeoutError, asyncio.IncompleteReadError, ValueError, IndexError):
        return None


class StreamClient:
    def __init__(self, n):
        self.n = n
        self.times = []  # monotonic arrival time of every line
        self.lines = {}  # "t" of every line after the first -> arrival time
        self.ok = False  # got the response head
        self.ended = None  # why it ended before we let it go
        self.dump = None  # a file that gets every line

    async def run(self, figures, stop):
        try:
            reader, writer = await asyncio.open_connection(HOST, PORT, limit=1 << 24)
        except OSError as e:
            figures.refused += 1
            self.ended = f"connect: {e}"
            return
        try:
            writer.write(b"GET /stream HTTP/1.1\r\nHost: x\r\n\r\n")
            code, headers = await asyncio.wait_for(read_head(reader), 30)
            if code != 200 or not headers.get("content-type", "").startswith("text/event-stream"):
                self.ended = f"answered {code} {headers.get('content-type')}"
                return
            self.ok = True
            while not stop.is_set():
                read = asyncio.ensure_future(reader.readuntil(b"\n\n"))
                halt = asyncio.ensure_future(stop.wait())
                done, _ = await asyncio.wait({read, halt}, return_when=asyncio.FIRST_COMPLETED)
                if read not in done:
                    read.cancel()
                    break
                halt.cancel()
                line = read.result()
                if not line.startswith(b"data: {"):
                    self.ended = f"unexpected line {line[:40]!r}"
                    return
                self.times.append(time.monotonic())
                if len(self.times) > 1:  # the first line is this client's own
                    at = line.rfind(b'"t":')
                    self.lines[line[at + 4:].strip(b"}\n")] = self.times[-1]
                if self.dump:
                    self.dump.write(f"{self.times[-1]:.3f} {line.decode('utf-8', 'replace')}")
        except (OSError, asyncio.IncompleteReadError, asyncio.TimeoutError, ValueError) as e:
            self.ended = f"{type(e).__name__}: {e}"
        finally:
            writer.close()


class IdleClient:
    """A keep-alive connection: one small request, then idle until the next one,
    always within the manager's idle limit, so the manager must keep it open."""

    def __init__(self, n, interval):
        self.n = n
        self.interval = interval
        self.ended = None

    async def run(self, figures, stop):
        try:
            reader, writer = await asyncio.open_connection(HOST, PORT)
        except OSError as e:
            figures.refused += 1
            self.ended = f"connect: {e}"
            return
        try:
            # Spread the requests over the interval.
            delay = self.interval * (self.n % 97) / 97
            while True:
                try:
                    await asyncio.wait_for(stop.wait(), delay)
                    return
                except asyncio.TimeoutError:
                    pass
                writer.write(b"GET /health HTTP/1.1\r\nHost: x\r\n\r\n")
                code, headers = await asyncio.wait_for(read_head(reader), 30)
                body = await reader.readexactly(int(headers.get("content-length", "0")))
                if code == 200 and body.startswith(b"{"):
                    figures.requests += 1
                else:
                    figures.bad_status[code] = figures.bad_status.get(code, 0) + 1
                if "close" in headers.get("connection", "").lower():
                    self.ended = f"manager closed it after a {code}"
                    return
                delay = self.interval
        except (OSError, asyncio.IncompleteReadError, asyncio.TimeoutError, ValueError) as e:
            self.ended = f"{type(e).__name__}: {e}"
        finally:
            writer.close()


async def confirm_orders(simlog, figures, stop):
    """Confirms every order the simulator dropped once the manager lists it."""
    while not stop.is_set():
        try:
            with open(simlog, encoding="utf-8", errors="replace") as f:
                dropped = re.findall(r"dispatch: dropped order (\S+) ", f.read())
        except OSError:
            dropped = []
        pending = [d for d in dropped if d not in figures.confirmed]
        if pending:
            code = None
            try:
                reader, writer = await asyncio.open_connection(HOST, PORT)
                writer.write(b"GET /orders HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
                code, _ = await asyncio.wait_for(read_head(reader), 10)
                queue = (await asyncio.wait_for(reader.read(), 10)).decode("utf-8", "replace")
                writer.close()
            except (OSError, asyncio.TimeoutError, asyncio.IncompleteReadError, ValueError):
                queue = ""
            if code != 200:
                figures.confirm_errors += 1
            for number in pending:
                if f'"{number}"' in queue:
                    if await simple_request("POST", f"/orders/{number}/produce") == 200:
                        figures.confirmed.append(number)
                    else:
                        figures.confirm_errors += 1
        try:
            await asyncio.wait_for(stop.wait(), 1.0)
        except asyncio.TimeoutError:
            pass


async def sampler(pid, samples, stop, period=0.5):
    while not stop.is_set():
        s = proc_sample(pid)
        if s is None:
            return
        samples.append(s)
        try:
            await asyncio.wait_for(stop.wait(), period)
        except asyncio.TimeoutError:
            pass


def windows_count(streams, start, end, window):
    """How many windows of the hold there were, and in how many lines flowed."""
    edges = []
    t = start
    while t + window <= end + 1e-9:
        edges.append((t, t + window))
        t += window
    flowing = sum(1 for a, b in edges if any(a <= x < b for c in streams for x in c.times))
    return len(edges), flowing


def lines_check(streams, start, end, lag_limit):
    """Lines sent during the hold (by their "t") and, per client, the lines it
    missed and its worst lag behind the first client that got each line."""
    first = {}
    for c in streams:
        for t, at in c.lines.items():
            first[t] = min(at, first.get(t, at))
    # A line sent just before the clients were let go may not have reached all.
    sent = {t: at for t, at in first.items() if start <= at <= end - lag_limit}
    missed, lag = {}, {}
    for c in streams:
        gone = [t for t in sent if t not in c.lines]
        if gone:
            missed[c.n] = len(gone)
        lag[c.n] = max((c.lines[t] - at for t, at in sent.items() if t in c.lines), default=0.0)
    return len(sent), missed, lag


async def main_async(args):
    global PORT
    PORT = args.port
    figures = Figures()
    pid = args.pid
    if proc_sample(pid) is None:
        figures.fail(f"no manager process {pid}")
        return figures, {}

    background_stop = asyncio.Event()
    confirmer = asyncio.ensure_future(confirm_orders(args.simlog, figures, background_stop))

    # Baseline: a few seconds without our clients. The least thread and
    # descriptor counts, so that a passing order confirmation does not count.
    base = []
    base_stop = asyncio.Event()
    task = asyncio.ensure_future(sampler(pid, base, base_stop))
    await asyncio.sleep(args.settle)
    base_stop.set()
    await task
    baseline = {
        "threads": min(s["threads"] for s in base),
        "fds": min(s["fds"] for s in base),
        "rss_kib": statistics.median(s["rss_kib"] for s in base),
    }
    print(f"baseline: {baseline['threads']} threads, {baseline['fds']} descriptors, "
          f"{baseline['rss_kib'] / 1024:.1f} MiB resident", flush=True)

    held = []
    held_stop = asyncio.Event()
    sample_task = asyncio.ensure_future(sampler(pid, held, held_stop))
    stop = asyncio.Event()
    streams = [StreamClient(i) for i in range(args.streams)]
    if args.dump and streams:
        streams[0].dump = open(args.dump, "w")
    idles = [IdleClient(i, args.interval) for i in range(args.idle)]
    t_open = time.monotonic()
    tasks = []
    # Open them in small groups, as browsers on a plant network would arrive.
    clients = [*streams, *idles]
    for i in range(0, len(clients), 50):
        tasks += [asyncio.ensure_future(c.run(figures, stop)) for c in clients[i:i + 50]]
        await asyncio.sleep(0.05)
    # Every stream client must have its first line before the hold counts.
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline and any(not c.times and c.ended is None for c in streams):
        await asyncio.sleep(0.1)
    t_start = time.monotonic()
    print(f"opened {len(streams)} streams and {len(idles)} idle connections in "
          f"{t_start - t_open:.1f} s", flush=True)
    next_note = t_start + args.note_every
    while time.monotonic() < t_start + args.hold:
        await asyncio.sleep(0.5)
        if held and time.monotonic() >= next_note:
            s = held[-1]
            lines = sum(len(c.times) for c in streams)
            print(f"  {time.monotonic() - t_start:5.0f} s: {s['threads']} threads, "
                  f"{s['rss_kib'] / 1024:.1f} MiB, {s['fds']} descriptors, {lines} stream lines, "
                  f"{figures.requests} idle requests, {len(figures.confirmed)} orders confirmed",
                  flush=True)
            next_note += args.note_every
        if proc_sample(pid) is None:
            figures.fail("the manager ended during the hold")
            break
    t_end = time.monotonic()
    ended_early = [c for c in [*streams, *idles] if c.ended is not None]
    # The clients leave quiet streams: the simulator stops, production with it.
    if args.sim_pid:
        try:
            os.kill(args.sim_pid, 0)
            os.kill(args.sim_pid, signal.SIGINT)
        except OSError:
            figures.fail("the simulator ended before the hold was over")
        await asyncio.sleep(args.quiet)
    stop.set()
    await asyncio.gather(*tasks)
    held_stop.set()
    await sample_task
    t_left = time.monotonic()

    # After: the manager must let go of every connection thread.
    after = []
    while time.monotonic() < t_left + args.recover:
        s = proc_sample(pid)
        if s is None:
            break
        after.append(s)
        if (s["threads"] <= baseline["threads"] and s["fds"] <= baseline["fds"] and
                s["rss_kib"] <= baseline["rss_kib"] + args.rss_margin * 1024):
            break
        await asyncio.sleep(0.5)
    background_stop.set()
    await confirmer

    # Figures and checks.
    n_windows, flowing = windows_count(streams, t_start, t_end, args.window)
    n_sent, missed, lag = lines_check(streams, t_start, t_end, args.lag)
    worst_lag = max(lag.values(), default=0.0)
    per_client = [sum(1 for x in c.times if t_start <= x < t_end) for c in streams]
    during = held or base
    peak = {k: max(s[k] for s in during) for k in ("threads", "rss_kib", "fds")}
    last = after[-1] if after else {"threads": -1, "rss_kib": -1, "fds": -1}
    back_in = (last["t"] - t_left) if after else None
    lines_total = sum(per_client)
    report = {
        "streams": args.streams, "idle": args.idle, "hold_s": round(t_end - t_start, 1),
        "open_s": round(t_start - t_open, 1),
        "stream_lines": {"total": lines_total, "min": min(per_client, default=0),
                         "median": statistics.median(per_client) if per_client else 0,
                         "max": max(per_client, default=0)},
        "lines_sent": n_sent, "clients_missing_lines": len(missed),
        "worst_lag_s": round(worst_lag, 3),
        "windows": {"length_s": args.window, "count": n_windows, "with_lines": flowing},
        "idle_requests": figures.requests, "bad_status": figures.bad_status,
        "refused": figures.refused,
        "ended_early": [c.ended for c in ended_early],
        "orders_confirmed": len(figures.confirmed), "confirm_errors": figures.confirm_errors,
        "baseline": baseline, "peak": peak,
        "after": {k: last[k] for k in ("threads", "rss_kib", "fds")},
        "back_after_s": round(back_in, 1) if back_in is not None else None,
        "rss_margin_mib": args.rss_margin,
    }
    print(f"held {report['hold_s']} s: stream lines per client min {report['stream_lines']['min']}"
          f", median {report['stream_lines']['median']}, max {report['stream_lines']['max']} "
          f"({lines_total} in all); {n_sent} lines sent, worst lag {worst_lag:.2f} s; "
          f"lines in {flowing} of {n_windows} windows of {args.window} s; "
          f"{figures.requests} idle requests answered 200")
    print(f"manager peak: {peak['threads']} threads, {peak['rss_kib'] / 1024:.1f} MiB, "
          f"{peak['fds']} descriptors")
    print(f"after the clients left ({report['back_after_s']} s): {last['threads']} threads, "
          f"{last['rss_kib'] / 1024:.1f} MiB, {last['fds']} descriptors")
    print(f"orders confirmed: {len(figures.confirmed)}")

    if figures.refused:
        figures.fail(f"{figures.refused} connections refused")
    if figures.bad_status:
        figures.fail(f"idle requests not answered 200: {figures.bad_status}")
    for c in ended_early:
        kind = "stream" if isinstance(c, StreamClient) else "idle connection"
        figures.fail(f"{kind} {c.n} ended while held: {c.ended}")
    if any(not c.ok for c in streams):
        figures.fail(f"{sum(not c.ok for c in streams)} streams never answered")
    for n, k in sorted(missed.items()):
        figures.fail(f"stream {n} stalled: missed {k} of {n_sent} lines")
    for n, v in sorted(lag.items()):
        if v > args.lag:
            figures.fail(f"stream {n} stalled: a line reached it {v:.1f} s after the first client")
    if n_sent < 2:
        figures.fail(f"only {n_sent} lines sent during the hold: the display hardly changed, "
                     f"the run proves little")
    if args.idle and figures.requests < args.idle:
        figures.fail(f"only {figures.requests} idle requests answered")
    if peak["threads"] < baseline["threads"] + args.streams + args.idle:
        figures.fail(f"the manager never held a thread per connection ({peak['threads']} at most)")
    if last["threads"] > baseline["threads"]:
        figures.fail(f"threads did not return to the baseline {baseline['threads']}: "
                     f"{last['threads']} after {args.recover} s")
    if last["fds"] > baseline["fds"]:
        figures.fail(f"descriptors did not return to the baseline {baseline['fds']}: "
                     f"{last['fds']} after {args.recover} s")
    if last["rss_kib"] > baseline["rss_kib"] + args.rss_margin * 1024:
        figures.fail(f"resident memory {last['rss_kib'] / 1024:.1f} MiB not back within "
                     f"{args.rss_margin} MiB of {baseline['rss_kib'] / 1024:.1f} MiB")
    if figures.confirm_errors:
        figures.fail(f"{figures.confirm_errors} order confirmations failed")
    return figures, report


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--pid", type=int, required=True, help="the manager's process id")
    ap.add_argument("--simlog", required=True, help="the simulator's log")
    ap.add_argument("--port", type=int, default=7779)
    ap.add_argument("--streams", type=int, default=100)
    ap.add_argument("--idle", type=int, default=500)
    ap.add_argument("--hold", type=float, default=600, help="seconds the clients are held")
    ap.add_argument("--interval", type=float, default=3.0,
                    help="seconds between requests on an idle connection (under the 5 s limit)")
    ap.add_argument("--sim-pid", type=int, help="the simulator, stopped before the clients leave")
    ap.add_argument("--quiet", type=float, default=3.0,
                    help="seconds between stopping the simulator and letting the clients go")
    ap.add_argument("--lag", type=float, default=5.0,
                    help="seconds a line may reach a client after the first one")
    ap.add_argument("--window", type=float, default=10.0, help="window of the flow figure, seconds")
    ap.add_argument("--settle", type=float, default=3.0, help="seconds of baseline sampling")
    ap.add_argument("--recover", type=float, default=30.0,
                    help="seconds the manager has to return to its baseline")
    ap.add_argument("--rss-margin", type=float, default=16.0, help="MiB above the baseline")
    ap.add_argument("--note-every", type=float, default=60.0)
    ap.add_argument("--report", help="write the figures as JSON here")
    ap.add_argument("--dump", help="write the lines the first stream client gets here")
    args = ap.parse_args()
    figures, report = asyncio.run(main_async(args))
    report["failures"] = figures.failures
    if args.report:
        with open(args.report, "w") as f:
            json.dump(report, f, indent=1)
    sys.exit(1 if figures.failures else 0)


if __name__ == "__main__":
    main()

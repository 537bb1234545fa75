#!/usr/bin/env python3
"""One run of the real manager on the demo plant for compare_builds.sh.

The manager of --bin runs in a scratch plant under --root with the plant
simulator of --sim-bin answering its batch requests, through a fixed order
flow: orders, delete requests and bad files dropped into the dispatch
directory, operator actions and order dialog results through the web routes,
live values changed in the shared-memory table, a change of the placements,
a restart in the middle of an order, and production of four orders. What the
manager hands out is kept in --out for compare_builds.py:

  to_dispatch/, to_control/   every file it wrote into man_dis and man_ctr
  archive/                    the archive copies in dis_man and ctr_man
  pages/NNN-*.txt             answers of the web routes at fixed points
  states/NNN-*.json, shm/     the state file and the shared-memory table there
  manager.log, state.json, journal.jsonl, events.txt

Two runs must be comparable line by line, so nothing is left to timing:

- Every action (a dropped file, a POST, a released evidence file, a
  shared-memory write, a page capture) is made in a window that opens right
  after a tick of the manager's loop (seen through /health) and closes long
  before the next one; a window that overran its tick is noted in events.txt.
- The simulator does not write into the manager's return directory: its
  evidence files wait in sim/out until the script releases them one by one,
  each once the manager has dealt with the one before. Batch requests are
  passed to the simulator as soon as they appear (a copy is kept first).
- The plant simulator's random walks are off; live values change only here.
- Both runs use the same root path, table name and simulator seed.
"""
import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import threading
import time
import urllib.error
import urllib.request

URL = "http://127.0.0.1:7779"
# The web routes the pages use, each captured at fixed points.
WAIT = 20.0  # seconds any single expected event may take


def is_tmp_fn(name):
    return (name.endswith("_") or "._" in name or
            name.lower().endswith((".tmp", ".wrk", ".wrd")))


class Run:
    def __init__(self, args):
        self.bin = os.path.abspath(args.bin)
        self.sim_bin = os.path.abspath(args.sim_bin)
        self.src = os.path.abspath(args.src)
        self.root = os.path.abspath(args.root)
        self.out = os.path.abspath(args.out)
        self.p = os.path.join(self.root, "dunra300")
        self.comm = os.path.join(self.p, "comm")
        self.log_path = os.path.join(self.p, "log", "manager.log")
        self.state_path = os.path.join(self.p, "state", "manager.json")
        self.sim_in = os.path.join(self.root, "sim", "in")
        self.sim_out = os.path.join(self.root, "sim", "out")
        self.env = dict(os.environ, DUNRA_ROOT=self.root, VEMO_SHM=args.shm)
        self.manager = None
        self.sim = None
        self.events = []  # what the script saw happen, compared too
        self.captures = 0
        self.log_lines = []
        self.log_offset = 0
        self.relay_stop = threading.Event()
        self.relay_error = None

    # ---- scratch plant ----

    def lay_out(self):
        if os.path.exists(self.root):
            shutil.rmtree(self.root)
        for d in ("dis_man", "man_dis", "man_ctr", "ctr_man"):
            os.makedirs(os.path.join(self.comm, d))
        for d in ("set", "manager", "state"):
            os.makedirs(os.path.join(self.p, d))
        os.makedirs(self.sim_in)
        os.makedirs(self.sim_out)
        for d in ("to_dispatch", "to_control", "pages", "states", "shm"):
            os.makedirs(os.path.join(self.out, d), exist_ok=True)
        demo = os.path.join(self.src, "demo")
        for f in ("structure.hjson", "parameters.hjson"):
            shutil.copy(os.path.join(demo, "plant400", f), os.path.join(self.p, "set", f))
        shutil.copy(os.path.join(demo, "plant400", "placemnt.ini"), self.comm)
        shutil.copy(os.path.join(self.bin, "captions.json"), os.path.join(self.p, "manager"))
        # A recipe default the first order takes over at intake.
        with open(self.state_path, "w") as f:
            json.dump({"defaults_by_recipe": {
                "C16-S3": {"water_correction": 4, "batch_correction": "next"}}}, f)
        self.vemoctl("create", os.path.join(demo, "shm_items.txt"))

    def vemoctl(self, *args):
        r = subprocess.run([os.path.join(self.sim_bin, "vemoctl"), *args], env=self.env,
                           capture_output=True, text=True)
        if r.returncode != 0:
            raise RuntimeError(f"vemoctl {' '.join(args)}: {r.stderr.strip()}")
        return r.stdout

    # ---- processes ----

    def start_sim(self):
        self.sim = subprocess.Popen(
            [os.path.join(self.sim_bin, "plantsim"), "--no-dispatch", "--no-plant",
             "--control", f"default,{self.sim_in},{self.sim_out}",
             "--speed", "50", "--dosing-time", "10", "--seed", "7",
             "--log", os.path.join(self.root, "sim", "plantsim.log")],
            env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def start_manager(self):
        self.manager = subprocess.Popen(
            [os.path.join(self.bin, "manager"), "--no-gui"], cwd=os.path.join(self.p, "manager"),
            env=self.env, stdout=subprocess.DEVNULL,
            stderr=open(os.path.join(self.root, "manager.err"), "ab"))
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            if self.manager.poll() is not None:
                raise RuntimeError(f"manager exited {self.manager.returncode} at start")
            if self.health() is not None:
                self.tick()
                self.tick()
                return
            time.sleep(0.05)
        raise RuntimeError("manager does not answer on port 7779")

    def stop_manager(self, how):
        """how: "quit" (the quit file) or "interrupt" (SIGINT, as Ctrl+C)."""
        if how == "quit":
            with self.window():
                open(os.path.join(self.p, "manager", "quit"), "w").close()
        else:
            with self.window():
                self.manager.send_signal(signal.SIGINT)
        try:
            rc = self.manager.wait(timeout=WAIT)
        except subprocess.TimeoutExpired:
            self.manager.kill()
            rc = self.manager.wait()
            self.note("manager killed: it did not stop")
        self.note(f"manager stopped ({how}), exit code {rc}")
        self.manager = None

    # ---- the manager's log, read as it grows ----

    def read_log(self):
        try:
            with open(self.log_path, "rb") as f:
                f.seek(self.log_offset)
                data = f.read()
        except FileNotFoundError:
            return self.log_lines
        # Only whole lines; the rest is read next time.
        end = data.rfind(b"\n") + 1
        self.log_offset += end
        self.log_lines += data[:end].decode("utf-8", "replace").splitlines()
        return self.log_lines

    def log_count(self, text):
        return sum(1 for line in self.read_log() if text in line)

    # ---- the loop's ticks ----

    def health(self):
        try:
            with urllib.request.urlopen(URL + "/health", timeout=2) as r:
                return json.loads(r.read())
        except (OSError, ValueError):
            return None

    def last_tick(self):
        h = self.health()
        return h.get("last_tick") if h else None

    def tick(self):
        """Returns right after the loop's next tick has ended."""
        first = self.last_tick()
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            time.sleep(0.02)
            t = self.last_tick()
            if t is not None and t != first:
                return
        raise RuntimeError("the manager's loop does not tick")

    class _Window:
        def __init__(self, run):
            self.run = run

        def __enter__(self):
            self.run.tick()
            self.start = self.run.last_tick()
            self.opened = time.monotonic()

        def __exit__(self, *exc):
            if exc[0] is None and self.run.last_tick() != self.start:
                took = time.monotonic() - self.opened
                self.run.events.append(f"TIMING: a window overran a tick ({took:.2f} s)")
                print(f"  note: a window overran a tick ({took:.2f} s)", file=sys.stderr)
            return False

    def window(self):
        """Actions inside happen between two ticks of the loop."""
        return Run._Window(self)

    def until(self, what, done):
        """Waits tick by tick until done() holds; notes a timeout."""
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            self.tick()
            if done():
                return True
        self.note(f"TIMEOUT: {what}")
        return False

    def note(self, text):
        self.events.append(text)
        # A build that stopped answering would otherwise cost WAIT a step.
        if sum(e.startswith("TIMEOUT:") for e in self.events) >= 3:
            raise RuntimeError("three expected events did not come; giving up")

    # ---- relay between the manager and the simulator ----

    def relay(self):
        """Keeps every file the manager writes for control and dispatch, and
        passes control files on to the simulator."""
        man_ctr = os.path.join(self.comm, "man_ctr")
        man_dis = os.path.join(self.comm, "man_dis")
        try:
            while not self.relay_stop.is_set():
                for name in sorted(os.listdir(man_ctr)):
                    src = os.path.join(man_ctr, name)
                    if is_tmp_fn(name) or not os.path.isfile(src):
                        continue
                    shutil.copyfile(src, self.keep_path("to_control", name))
                    os.rename(src, os.path.join(self.sim_in, name))
                for name in sorted(os.listdir(man_dis)):
                    src = os.path.join(man_dis, name)
                    if is_tmp_fn(name) or not os.path.isfile(src):
                        continue
                    os.rename(src, self.keep_path("to_dispatch", name))
                time.sleep(0.02)
        except Exception as e:  # noqa: BLE001 - reported by the main thread
            self.relay_error = e

    def keep_path(self, kind, name):
        path = os.path.join(self.out, kind, name)
        n = 1
        while os.path.exists(path):
            n += 1
            path = os.path.join(self.out, kind, f"{name}~{n}")
        return path

    def release(self, order, seq, kind):
        """Hands the simulator's evidence file for batch seq of the order to
        the manager and waits until the manager has taken it in."""
        name = f"{order}_{seq:02d}.be{kind}"
        src = os.path.join(self.sim_out, name)
        deadline = time.monotonic() + WAIT
        while not os.path.exists(src) and time.monotonic() < deadline:
            time.sleep(0.02)
        if not os.path.exists(src):
            self.note(f"TIMEOUT: the simulator wrote no {name}")
            return
        found = f"found file ../comm/ctr_man/{name}"
        before = self.log_count(found)
        with self.window():
            os.rename(src, os.path.join(self.comm, "ctr_man", name))
        self.until(f"{name} taken in", lambda: self.log_count(found) > before and
                   not os.path.exists(os.path.join(self.comm, "ctr_man", name)))
        self.note(f"released {name}")

    # ---- the dispatch program ----

    def order_file(self, demo, number, volume=None, limit=None, drop_recipe=False):
        with open(os.path.join(self.src, "demo", "orders", demo + ".ord"), "rb") as f:
            lines = f.read().split(b"\r\n")
        out = []
        in_recipe = False
        for line in lines:
            key = line.split(b"=", 1)[0]
            if line.startswith(b"["):
                in_recipe = line.strip() == b"[Recipe]"
            if drop_recipe and in_recipe:
                continue
            if key == b"Number" and not in_recipe:
                line = b"Number=" + number.encode()
            elif key == b"Volume" and volume is not None:
                line = b"Volume=" + volume.encode()
            elif key == b"Batch_Volume_Limit" and limit is not None:
                line = b"Batch_Volume_Limit=" + limit.encode()
            out.append(line)
        return b"\r\n".join(out)

    def drop(self, files):
        """Drops files (name -> bytes) into the dispatch directory in one
        window, each written under a temporary name first, and waits until
        the manager has taken every one in."""
        dis = os.path.join(self.comm, "dis_man")
        before = {n: self.log_count(f"found file ../comm/dis_man/{n}") for n in files}
        with self.window():
            for name, data in files.items():
                with open(os.path.join(dis, name + "_"), "wb") as f:
                    f.write(data)
                os.rename(os.path.join(dis, name + "_"), os.path.join(dis, name))
        self.until(f"{', '.join(files)} taken in", lambda: all(
            self.log_count(f"found file ../comm/dis_man/{n}") > before[n] and
            not os.path.exists(os.path.join(dis, n)) for n in files))
        self.note(f"dropped {', '.join(files)}")

    def delete_request(self, name, number):
        text = "[Order]\r\n" + (f"Number={number}\r\n" if number is not None else "")
        self.drop({name: text.encode("cp1250")})

    # ---- web routes ----

    def request(self, method, path, body=None):
        data = None
        headers = {}
        if body is not None:
            data = json.dumps(body).encode()
            headers["Content-Type"] = "application/json"
        req = urllib.request.Request(URL + path, data=data, method=method, headers=headers)
        try:
            with urllib.request.urlopen(req, timeout=10) as r:
                return r.status, r.read()
        except urllib.error.HTTPError as e:
            return e.code, e.read()
        except OSError as e:
            return None, str(e).encode()

    def post(self, path, body=None, message=True):
        """One operator action, carried out by the loop before it returns
        (message=False: the web side is expected to post no message)."""
        before = self.log_count(": DEBUG: msg: ")
        code, _ = self.request("POST", path, body)
        self.note(f"POST {path} -> {code}")
        deadline = time.monotonic() + 0.5
        while message and code == 200 and self.log_count(": DEBUG: msg: ") <= before:
            if time.monotonic() > deadline:
                self.note(f"TIMEOUT: no message logged for {path}")
                break
            time.sleep(0.005)
        # The handler runs after its "msg:" line: let it finish.
        time.sleep(0.03)

    def actions(self, *posts):
        """Posts in one window; the next tick then runs with all of them."""
        with self.window():
            for p in posts:
                self.post(*p) if isinstance(p, tuple) else self.post(p)

    def capture(self, label, fills=(), state=True):
        """The pages' data, the state file and the table at this point, in
        windows of a few requests each."""
        self.captures += 1
        n = self.captures
        gets = [("orders", "GET", "/orders", None), ("stream_single", "GET", "/stream_single", None)]
        for i, (order, inp) in enumerate(fills):
            gets.append((f"fill-{order}-{i}", "QUERY", f"/orders/{order}/get_fill_data", inp))
        for at in range(0, len(gets), 4):
            with self.window():
                if at == 0 and state:
                    shutil.copyfile(self.state_path,
                                    os.path.join(self.out, "states", f"{n:03d}-{label}.json"))
                    with open(os.path.join(self.out, "shm", f"{n:03d}-{label}.txt"), "w") as f:
                        f.write(self.vemoctl("list"))
                for what, method, path, body in gets[at:at + 4]:
                    code, text = self.request(method, path, body)
                    name = f"{n:03d}-{label}-{what}.txt"
                    with open(os.path.join(self.out, "pages", name), "wb") as f:
                        f.write(f"{method} {path} {json.dumps(body)} -> {code}\n".encode() + text)

    def shm_set(self, values):
        with self.window():
            for item, value in values.items():
                self.vemoctl("set", item, str(value))
        self.note("table: " + ", ".join(f"{k}={v}" for k, v in values.items()))

    # ---- the order flow ----

    def produce_batches(self, order, first, last, between=None):
        """Releases the evidence of batches first..last; between(seq) runs
        after each first evidence (the next request is out by then)."""
        for seq in range(first, last + 1):
            self.release(order, seq, 1)
            if between:
                between(seq)
            self.release(order, seq, 2)

    def wait_log(self, text, count=1):
        self.until(f"log line {text!r}", lambda: self.log_count(text) >= count)

    def scenario(self):
        s = self
        fill_inputs = [
            {},
            {"display_mode": "batch"},
            {"display_mode": "order", "water_correction": -3.5},
            {"display_mode": "batch", "banned_waters": ["Voda čistá"], "water_temperature": 30},
            {"display_mode": "batch", "uneven_batches": True, "batch_volume_limit_override": 1.2},
            {"display_mode": "recipe", "continuous_mode": True, "batch_correction": "none"},
            {"display_mode": "batch", "recycled_water_disabled": True, "solids_correction": 2.5,
             "batch_moisture": 1.5},
            {"display_mode": "nonsense", "water_correction": "abc", "banned_waters": "x"},
        ]

        s.start_sim()
        s.start_manager()
        s.capture("start")

        # Intake: orders one by one, then a refused order, a duplicate, a file
        # of no meaning and a temporary name in one scan.
        s.drop({"P1.ord": s.order_file("B101", "P1", "4,0", "2.0")})
        s.drop({"P2.ord": s.order_file("B102", "P2", "5,5", "")})
        s.drop({"P3.ord": s.order_file("B104", "P3", "7,0", "")})
        s.drop({"P4.ord": s.order_file("B103", "P4", "3,0", "1.5")})
        s.drop({"W5.ord": s.order_file("B105", "W5")})
        s.drop({"W6.ORD": s.order_file("B102", "W6", "2,0")})
        s.drop({"W7.ord": s.order_file("B101", "W7", "1,7", "")})
        s.drop({"W9.ord": s.order_file("B104", "W9", "12,0")})
        s.drop({"X8.ord": s.order_file("B101", "X8", drop_recipe=True),
                "P1.ord": s.order_file("B101", "P1", "9,0"),
                "notes.txt": b"\x00\xffnot an order\n"})
        s.capture("queued", [(o, i) for o in ("P1", "P2", "W5")
                             for i in fill_inputs[:4]] + [("P3", i) for i in fill_inputs[4:]])

        # Operator actions on waiting orders, and an order dialog "save".
        s.actions("/orders/W7/inc_ten_water_correction", "/orders/W7/inc_water_correction",
                  "/orders/W7/dec_water_correction", "/orders/W5/dec_ten_water_correction")
        s.actions("/orders/P2/manual_water_correction/12",
                  ("/orders/P2/manual_water_correction/abc", None, False),
                  "/orders/W7/move_to/0", "/orders/NOPE/inc_water_correction")
        s.actions(("/orders/P2/process_order_dialog_result/4",
                   {"batch_moisture": 2.5, "solids_correction": 3, "water_correction": 7,
                    "batch_correction": "remaining", "display_mode": "batch",
                    "water_temperature": "hot"}),
                  ("/orders/W6/process_order_dialog_result/9", {"uneven_batches": True}),
                  ("/orders/NOPE/process_order_dialog_result/4", {"water_correction": 1}))
        s.capture("actions", [("P2", {}), ("W7", {}), ("W6", fill_inputs[4])])

        # Live values move: wetter sand, warmer water, denser recycled water.
        s.shm_set({"MEMSH_G_AGG_Humidity_Display1": 7.25, "MEMSH_G_AGG_Humidity_Display3": 1.9,
                   "MEMSH_MA_Thermometer1": 21.5, "MEMSH_MA_WaterSilo2_Density": 1.12})
        s.capture("wetter", [("P1", fill_inputs[1]), ("P2", fill_inputs[3]),
                             ("P3", fill_inputs[6])])

        # The dispatch program deletes a waiting order, an unknown one, and
        # sends a request without a number.
        s.delete_request("W6.ddd", "W6")
        s.delete_request("nobody.ddd", "NOBODY")
        s.delete_request("empty.ddd", None)

        # P1: confirmed without data (2 batches). A correction while its first
        # batch is out reaches the second request.
        s.actions("/orders/P1/produce")
        s.wait_log("renaming ../comm/man_ctr/P1_01.brq_")
        s.capture("P1-production", [("P1", fill_inputs[1]), ("P2", {})])
        s.actions("/orders/P1/inc_water_correction", "/orders/P2/move_to/0")
        s.produce_batches("P1", 1, 2, between=lambda seq: s.capture(
            f"P1-dosed{seq}", [("P1", {"display_mode": "batch"})]))
        s.wait_log("P1 is completed")
        s.capture("P1-done")

        # P2: confirmed through the dialog with its own split and waters; the
        # dispatch program's delete is refused while it is produced; the plant
        # asks to stop after the first batch, then goes on.
        s.actions(("/orders/P2/process_order_dialog_result/1",
                   {"batch_count": 2, "batch_volume": 3.0, "batch_volume_last": 2.5,
                    "uneven_batches": True, "banned_waters": ["Voda teplá"],
                    "water_temperature": 18, "batch_correction": "next",
                    "water_correction": -4}))
        s.wait_log("renaming ../comm/man_ctr/P2_01.brq_")
        s.delete_request("P2.ddd", "P2")
        s.shm_set({"MEMSH_G_Stop_After_Batch": "1"})
        s.release("P2", 1, 1)
        s.capture("P2-stopped", [("P2", {"display_mode": "batch"})])
        s.shm_set({"MEMSH_G_Stop_After_Batch": ""})
        s.wait_log("renaming ../comm/man_ctr/P2_02.brq_")
        s.release("P2", 1, 2)
        s.produce_batches("P2", 2, 2)
        s.wait_log("P2 is completed")

        # P3: three batches; the manager is stopped after the second request
        # went out, and the second batch's evidence comes while it restarts.
        s.actions("/orders/P3/produce")
        s.wait_log("renaming ../comm/man_ctr/P3_01.brq_")
        s.release("P3", 1, 1)
        s.release("P3", 1, 2)
        s.stop_manager("interrupt")
        s.start_manager()
        s.capture("restarted", [("P3", {}), ("P3", {"display_mode": "batch"})])
        s.produce_batches("P3", 2, 2)
        s.actions(("/orders/P3/produce",
                   {"batch_count": 3, "batch_volume": 2.3333333333333335,
                    "batch_volume_last": None}))
        s.wait_log("renaming ../comm/man_ctr/P3_03.brq_")
        s.produce_batches("P3", 3, 3)
        s.wait_log("P3 is completed")

        # The placements change under the manager: the fine gravel's silo
        # holds another material for a while.
        placements = os.path.join(s.comm, "placemnt.ini")
        with open(placements, "rb") as f:
            original = f.read()
        with s.window():
            with open(placements + "_", "wb") as f:
                f.write(original.replace("Štěrk 4/8".encode("cp1250"),
                                         "Štěrk 4/8 B".encode("cp1250"), 1))
            os.rename(placements + "_", placements)
        s.wait_log("loading new placements", 2)
        s.capture("placements", [("W7", {}), ("P4", {"display_mode": "batch"})])
        with s.window():
            with open(placements + "_", "wb") as f:
                f.write(original)
            os.rename(placements + "_", placements)
        s.wait_log("loading new placements", 3)

        # P4: the operator deletes it while its second request is out; the
        # evidence still outstanding comes after it is gone.
        s.actions("/orders/P4/produce")
        s.wait_log("renaming ../comm/man_ctr/P4_01.brq_")
        s.release("P4", 1, 1)
        s.actions("/orders/P4/delete")
        s.wait_log("removing P4")
        s.release("P4", 1, 2)
        s.produce_batches("P4", 2, 2)

        # The operator's last decisions: W7 confirmed, then returned through
        # the dialog (and once more where there is nothing to return), W5
        # deleted, W9 deleted through the dialog. W7 stays in the saved state.
        s.actions("/orders/W7/produce", "/orders/W5/delete",
                  ("/orders/W9/process_order_dialog_result/3", {}))
        s.actions(("/orders/W7/process_order_dialog_result/2", {"display_mode": "order"}),
                  "/orders/W7/return", "/orders/W7/dec_ten_water_correction")
        s.capture("end", [("W7", {}), ("W7", fill_inputs[2])])
        s.stop_manager("quit")

    def collect(self):
        # A run that ended early still leaves what there is to compare.
        for src, name in ((self.log_path, "manager.log"), (self.state_path, "state.json")):
            if os.path.exists(src):
                shutil.copyfile(src, os.path.join(self.out, name))
        log_dir = os.path.join(self.p, "log")
        with open(os.path.join(self.out, "journal.jsonl"), "wb") as out:
            for name in sorted(os.listdir(log_dir)) if os.path.isdir(log_dir) else []:
                if name.startswith("journal-"):
                    with open(os.path.join(log_dir, name), "rb") as f:
                        out.write(f.read())
        for d in ("dis_man", "ctr_man"):
            arch = os.path.join(self.comm, d, "archive")
            if os.path.isdir(arch):
                shutil.copytree(arch, os.path.join(self.out, "archive", d))
        # Files the manager left in its directories (working copies, files
        # it did not take in) belong to the outcome too.
        with open(os.path.join(self.out, "left.txt"), "w") as f:
            for d in ("dis_man", "man_dis", "man_ctr", "ctr_man"):
                for name in sorted(os.listdir(os.path.join(self.comm, d))):
                    if name != "archive":
                        f.write(f"{d}/{name}\n")
        with open(os.path.join(self.out, "events.txt"), "w") as f:
            f.write("\n".join(self.events) + "\n")

    def finish(self):
        self.relay_stop.set()
        for proc in (self.manager, self.sim):
            if proc and proc.poll() is None:
                proc.send_signal(signal.SIGINT)
                try:
                    proc.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    proc.kill()
        try:
            self.vemoctl("remove")
        except RuntimeError:
            pass


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--bin", required=True, help="the manager's build (bin directory)")
    ap.add_argument("--sim-bin", required=True, help="where plantsim and vemoctl come from")
    ap.add_argument("--src", required=True, help="the source tree (demo files)")
    ap.add_argument("--root", required=True, help="the scratch plant (made afresh)")
    ap.add_argument("--out", required=True, help="where the outcome goes")
    ap.add_argument("--shm", default="/dunra_compare", help="shared-memory table name")
    run = Run(ap.parse_args())
    run.lay_out()
    relay = threading.Thread(target=run.relay, daemon=True)
    relay.start()
    ok = True
    try:
        run.scenario()
    except Exception as e:  # noqa: BLE001 - the run's outcome is still collected
        run.note(f"ABORTED: {e}")
        print(f"compare_run: {e}", file=sys.stderr)
        ok = False
    finally:
        run.finish()
        relay.join(timeout=2)
    if run.relay_error:
        run.note(f"ABORTED: relay: {run.relay_error}")
        ok = False
    run.collect()
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Compares what two builds of the manager and its tool put out (driven by
bench/compare_builds.sh, which sees to the network namespace and --build).

Two parts, each run with the OLD and the NEW programs on the same inputs:

- cases: several hundred dunratool runs (compare_cases.py): stdout, stderr
  (with --verbose, the tool's log lines) and the exit code, byte for byte.
- run: the real manager on the demo plant with the plant simulator through a
  fixed order flow (compare_run.py): the files written to dispatch and to
  control, the archive copies, the pages' data, the state file and the
  shared-memory table at fixed points, the final state file, the journal and
  the log, compared after the masks below.

Masked, because they follow the clock and nothing else (see MASKS):
- log lines: the leading date and time;
- the state file and JSON in log lines: the first-seen times of `files_seen`
  and `dispatch_files_seen`, the time of each entry of
  `consistency_history_by_recipe_and_volume`, and the plant files'
  modification times `_parameters_hjson_mod_t`, `_parameters_ini_mod_t`,
  `_placement_ini_mod_t` with `_t_last_check`;
- INI files: "Date", "Time" and "t" of the sections "Batch_Request",
  "Batch_Evidence1", "Batch_Evidence2" and "Interruption" (the manager and
  the simulator stamp them with the clock);
- journal lines: "date", "time" and "t".
Orders carry a fixed date, so their "t" is compared. Both runs use the same
scratch path, so no directory name is masked. The access-log lines of the
script's own /health polls (it watches the loop's ticks through them) are
left out, and the lines the web, stream and quit-file threads write, whose
place among the loop's lines and among themselves depends on thread
scheduling, are compared as a sorted list of their own.

Prints per category the number of cases compared and the number that differ,
with the first differing lines of each difference; exit 1 when anything
differs, 2 when the comparison could not be made.
"""
import argparse
import concurrent.futures
import difflib
import json
import os
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import compare_cases  # noqa: E402

# ---- masks ----

T = "<T>"
NUMBER = r"-?\d+(?:\.\d+)?(?:[eE][-+]?\d+)?"
LOG_TIME = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{6}: ")
MOD_TIMES = re.compile(
    r'("(?:_parameters_hjson_mod_t|_parameters_ini_mod_t|_placement_ini_mod_t|_t_last_check)":\s*)'
    + NUMBER)
SEEN = re.compile(r'("(?:dispatch_)?files_seen":\s*\{)([^{}]*)(\})')
SEEN_TIME = re.compile(r'(":\s*)' + NUMBER)
HISTORY_KEY = '"consistency_history_by_recipe_and_volume":'
HISTORY_PAIR = re.compile(r"(\[\s*(?:" + NUMBER + r"|null),\s*)" + NUMBER + r"(\s*\])")
INI_TIME_SECTIONS = {"Batch_Request", "Batch_Evidence1", "Batch_Evidence2", "Interruption"}
INI_TIME_KEYS = {"Date", "Time", "t"}
JOURNAL_TIME = re.compile(r'("(?:date|time|t)":\s*)(?:"[^"]*"|' + NUMBER + ")")

MASKS = """\
log lines            leading "YYYY-MM-DD HH:MM:SS.ffffff: "
state / JSON in log  files_seen and dispatch_files_seen times; consistency history times;
                     _parameters_hjson_mod_t, _parameters_ini_mod_t, _placement_ini_mod_t,
                     _t_last_check
INI files            Date, Time, t in Batch_Request, Batch_Evidence1, Batch_Evidence2,
                     Interruption
journal lines        date, time, t
left out             access-log lines of GET /health (the script's tick polls)"""


def mask_json_text(text):
    text = MOD_TIMES.sub(lambda m: m.group(1) + T, text)
    text = SEEN.sub(lambda m: m.group(1) + SEEN_TIME.sub(lambda n: n.group(1) + T, m.group(2))
                    + m.group(3), text)
    at = text.find(HISTORY_KEY)
    while at >= 0:
        start = text.find("{", at)
        end = matching_brace(text, start) if start >= 0 else -1
        if end < 0:
            break
        inner = HISTORY_PAIR.sub(lambda m: m.group(1) + T + m.group(2), text[start:end])
        text = text[:start] + inner + text[end:]
        at = text.find(HISTORY_KEY, start + len(inner))
    return text


def matching_brace(text, start):
    depth = 0
    for i in range(start, len(text)):
        if text[i] == "{":
            depth += 1
        elif text[i] == "}":
            depth -= 1
            if depth == 0:
                return i + 1
    return -1


def mask_ini(data):
    out = []
    section = None
    for line in data.decode("cp1250", "replace").split("\n"):
        s = line.strip()
        if s.startswith("[") and s.endswith("]"):
            section = s[1:-1]
        elif section in INI_TIME_SECTIONS and "=" in s:
            key = s.split("=", 1)[0].strip()
            if key in INI_TIME_KEYS:
                line = key + "=" + T + ("\r" if line.endswith("\r") else "")
        out.append(line)
    return "\n".join(out)


def mask_journal(data):
    return JOURNAL_TIME.sub(lambda m: m.group(1) + T, data.decode("utf-8", "replace"))


# Lines of threads other than the loop and the start-up: their place among
# the loop's lines depends on scheduling.
ACCESS = re.compile(r'^DEBUG: \S+ "[A-Z]+ \S+ HTTP/1\.1" \d+ \d+$')
OTHER_THREADS = ("DEBUG: starting diff thread loop", "DEBUG: stopped diff thread loop",
                 "DEBUG: entered main loop", "DEBUG: starting web on port ",
                 "INFO: quit file callback", "DEBUG: added stream", "DEBUG: removed stream")


def split_log(data):
    """The log as (loop and start-up lines, other threads' lines), masked."""
    loop, other = [], []
    for line in data.decode("utf-8", "replace").split("\n"):
        line = LOG_TIME.sub("<TS>: ", line)
        body = line[len("<TS>: "):] if line.startswith("<TS>: ") else None
        if body is not None and ACCESS.match(body):
            if '"GET /health ' not in body:
                other.append(line)
        elif body is not None and body.startswith(OTHER_THREADS):
            other.append(line)
        else:
            loop.append(mask_json_text(line))
    return "\n".join(loop), "\n".join(other)


# ---- differences ----


class Category:
    def __init__(self, name, unit="cases"):
        self.name = name
        self.unit = unit
        self.compared = 0
        self.differ = 0
        self.examples = []  # (case name, lines)


def pretty(text):
    try:
        return json.dumps(json.loads(text), indent=1, sort_keys=False, ensure_ascii=False)
    except ValueError:
        return None


def first_difference(old, new, context=12):
    """The first differing lines of two texts, for the report. One-line JSON
    is shown indented, and a long line by the place where it differs."""
    a, b = old.split("\n"), new.split("\n")
    if len(a) <= 2 and len(b) <= 2:
        pa, pb = pretty(old), pretty(new)
        if pa is not None and pb is not None and pa != pb:
            a, b = pa.split("\n"), pb.split("\n")
    lines = list(difflib.unified_diff(a, b, "old", "new", n=1, lineterm=""))[2:2 + context]
    out = []
    for line in lines:
        if len(line) > 240:
            line = line[:1] + "…" + line[-200:] if line[:1] in "-+" else line[:240] + "…"
        out.append(line)
    # A long line that differs: where it differs.
    for x, y in zip(a, b):
        if x != y and (len(x) > 240 or len(y) > 240):
            i = next((k for k, (c, d) in enumerate(zip(x, y)) if c != d), min(len(x), len(y)))
            out.append(f"  first difference at column {i}:")
            out.append(f"    old …{x[max(0, i - 80):i + 80]}")
            out.append(f"    new …{y[max(0, i - 80):i + 80]}")
            break
    return out


def compare_texts(cat, name, old, new):
    cat.compared += 1
    if old != new:
        cat.differ += 1
        cat.examples.append((name, first_difference(old, new)))


def compare_lines(cat, name, old, new):
    """A long sequence of lines (a log): counts lines, and lines that differ."""
    a, b = old.split("\n"), new.split("\n")
    cat.compared += max(len(a), len(b))
    if a == b:
        return
    changed = 0
    for op, i1, i2, j1, j2 in difflib.SequenceMatcher(None, a, b, autojunk=False).get_opcodes():
        if op != "equal":
            changed += max(i2 - i1, j2 - j1)
    cat.differ += changed
    cat.examples.append((name, first_difference(old, new, context=16)))


# ---- the manager run ----


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def files_under(d):
    out = []
    for base, _, names in os.walk(d):
        for n in names:
            out.append(os.path.relpath(os.path.join(base, n), d))
    return sorted(out)


def compare_dir(cat, old_dir, new_dir, mask):
    for rel in sorted(set(files_under(old_dir)) | set(files_under(new_dir))):
        a, b = read(os.path.join(old_dir, rel)), read(os.path.join(new_dir, rel))
        if a is None or b is None:
            cat.compared += 1
            cat.differ += 1
            cat.examples.append((rel, [f"only in {'new' if a is None else 'old'}"]))
            continue
        compare_texts(cat, rel, mask(a), mask(b))


def run_manager(which, bin_dir, args):
    out = os.path.join(args.work, which, "run")
    if os.path.exists(out):
        shutil.rmtree(out)
    t0 = time.monotonic()
    print(f"run: the {which} manager on the demo plant ...", flush=True)
    rc = subprocess.call([sys.executable, os.path.join(args.here, "compare_run.py"),
                          "--bin", bin_dir, "--sim-bin", args.old, "--src", args.src,
                          "--root", os.path.join(args.work, "plant"), "--out", out,
                          "--shm", f"/dunra_compare_{os.getpid()}"])
    print(f"run: {which} took {time.monotonic() - t0:.0f} s", flush=True)
    if rc != 0:
        print(f"run: the {which} run did not finish its order flow (see {out}/events.txt)")
    return out


def compare_run(cats, old, new):
    def cat(name, unit="cases"):
        cats.append(Category(name, unit))
        return cats[-1]

    def utf8(data):
        return data.decode("utf-8", "replace")

    compare_dir(cat("run: files to dispatch"), f"{old}/to_dispatch", f"{new}/to_dispatch", mask_ini)
    compare_dir(cat("run: files to control"), f"{old}/to_control", f"{new}/to_control", mask_ini)
    compare_dir(cat("run: archive copies"), f"{old}/archive", f"{new}/archive", mask_ini)
    compare_dir(cat("run: pages' data"), f"{old}/pages", f"{new}/pages",
                lambda d: mask_json_text(utf8(d)))
    compare_dir(cat("run: state file at fixed points"), f"{old}/states", f"{new}/states",
                lambda d: mask_json_text(utf8(d)))
    compare_dir(cat("run: shared-memory table"), f"{old}/shm", f"{new}/shm", utf8)
    def events(data):
        # A window that overran a tick is reported, not compared: it only
        # explains differences that follow it.
        lines = utf8(data).split("\n")
        for line in lines:
            if line.startswith("TIMING:"):
                print(f"run: note: {line}")
        return "\n".join(x for x in lines if not x.startswith("TIMING:"))

    c = cat("run: final state file and files left")
    for f, mask in (("state.json", lambda d: mask_json_text(utf8(d))), ("left.txt", utf8),
                    ("events.txt", events)):
        a, b = read(f"{old}/{f}"), read(f"{new}/{f}")
        compare_texts(c, f, mask(a or b""), mask(b or b""))
    compare_lines(cat("run: journal", "lines"), "journal.jsonl",
                  mask_journal(read(f"{old}/journal.jsonl") or b""),
                  mask_journal(read(f"{new}/journal.jsonl") or b""))
    old_loop, old_other = split_log(read(f"{old}/manager.log") or b"")
    new_loop, new_other = split_log(read(f"{new}/manager.log") or b"")
    compare_lines(cat("run: log, loop and start-up", "lines"), "manager.log", old_loop, new_loop)
    # Sorted: connection threads log a request when it is done, so two requests
    # in a row may be logged either way round; the start-up lines of threads
    # race the same way.
    compare_lines(cat("run: log, web and other threads (sorted)", "lines"), "manager.log",
                  "\n".join(sorted(old_other.split("\n"))),
                  "\n".join(sorted(new_other.split("\n"))))


# ---- dunratool cases ----


def run_tool(bin_dir, case, cwd, env):
    argv = [a.replace("{tool}", os.path.join(bin_dir, "dunratool")) for a in case.argv]
    r = subprocess.run(argv, cwd=cwd, env=env, capture_output=True,
                       input=case.stdin, timeout=60)
    return (f"exit {r.returncode}\n--- stdout\n" + r.stdout.decode("utf-8", "replace") +
            "--- stderr\n" + r.stderr.decode("utf-8", "replace"))


def compare_tool_cases(cats, args, states):
    t0 = time.monotonic()
    work = os.path.join(args.work, "cases")
    if os.path.exists(work):
        shutil.rmtree(work)
    os.makedirs(os.path.join(work, "root"))
    shm = f"/dunra_compare_cases_{os.getpid()}"
    env = dict(os.environ, DUNRA_ROOT=os.path.join(work, "root"), VEMO_SHM=shm)
    subprocess.run([os.path.join(args.old, "vemoctl"), "create",
                    os.path.join(args.src, "demo", "shm_items.txt")], env=env, check=True,
                   stdout=subprocess.DEVNULL)
    try:
        cases = compare_cases.generate(args.src, work, states)
        by_cat = {}
        print(f"cases: {len(cases)} dunratool cases, each with both builds ...", flush=True)

        def one(case):
            return case, run_tool(args.old, case, work, env), run_tool(args.new, case, work, env)

        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            for case, a, b in pool.map(one, cases):
                if case.category not in by_cat:
                    by_cat[case.category] = Category(f"dunratool {case.category}")
                compare_texts(by_cat[case.category], case.name, a, b)
        cats.extend(by_cat[k] for k in compare_cases.CATEGORIES if k in by_cat)
    finally:
        subprocess.run([os.path.join(args.old, "vemoctl"), "remove"], env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    print(f"cases: took {time.monotonic() - t0:.0f} s", flush=True)


# ---- report ----


def report(cats, show):
    print()
    width = max(len(c.name) for c in cats)
    for c in cats:
        print(f"{c.name:<{width}}  {c.compared:6d} {c.unit:<5}  {c.differ:5d} differ")
    for c in cats:
        for name, lines in c.examples[:show]:
            print(f"\n--- {c.name}: {name}")
            for line in lines:
                print("  " + line)
        if len(c.examples) > show:
            print(f"\n--- {c.name}: {len(c.examples) - show} more differences not shown")
    total = sum(c.differ for c in cats)
    print(f"\n{'DIFFERENT' if total else 'EQUAL'}: {sum(c.compared for c in cats)} compared, "
          f"{total} differ")
    return total


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--old", required=True)
    ap.add_argument("--new", required=True)
    ap.add_argument("--src", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--only", choices=("cases", "run"))
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--show", type=int, default=3, help="differences shown per category")
    args = ap.parse_args()
    args.here = os.path.dirname(os.path.abspath(__file__))
    for k in ("old", "new", "src", "work"):
        setattr(args, k, os.path.abspath(getattr(args, k)))
    os.makedirs(args.work, exist_ok=True)
    print("masked:\n" + MASKS + "\n", flush=True)

    t0 = time.monotonic()
    cats = []
    # The old manager's run also gives the saved states for queue and fill.
    old_run = run_manager("old", args.old, args)
    if args.only != "cases":
        new_run = run_manager("new", args.new, args)
        compare_run(cats, old_run, new_run)
    if args.only != "run":
        states = os.path.join(old_run, "states")
        if not os.path.isdir(states) or not os.listdir(states):
            print(f"cases: the old run saved no state files (see {old_run}/events.txt)")
            return 2
        compare_tool_cases(cats, args, states)
    total = report(cats, args.show)
    print(f"took {time.monotonic() - t0:.0f} s")
    return 1 if total else 0


if __name__ == "__main__":
    sys.exit(main())

"""The dunratool cases of compare_builds.py: several hundred combinations of
orders, plants, volumes, corrections, temperatures, waters, quirks, live
values and saved states, each run with both builds.

generate() writes the inputs under a work directory and returns the cases.
Combinations are drawn with a fixed seed from the value lists below, around
a sweep of each value on its own, so every run compares the same cases.
"""
import json
import os
import random

CATEGORIES = ("batch", "check", "split", "readings", "plant", "record", "queue", "fill")

VOLUMES = ["0.5", "0.75", "1", "1.25", "1.5", "2", "2.5", "3", "3.3", "4.2", "7.77", "12"]
WATER_CORRECTIONS = [None, "0", "+5", "-3", "2.5", "-7.25", "40", "-60"]
SOLIDS = [None, "0", "2", "-1.5", "10"]
TEMPERATURES = [None, "5", "20", "30", "44.9", "60"]
BANS = [[], ["Voda čistá"], ["Voda teplá"], ["Voda recyklovaná", "Voda teplá"], ["Nic"]]
LEGACY = [None, "0", "1"]
QUIRKS = [[], ["--quirk-internal-moisture"], ["--quirk-water-density"],
          ["--quirk-internal-moisture", "--quirk-water-density"]]
OVERRIDES = [None, "1", "2.5", "6"]

# Live values: none (the silos' theoretical moistures), the demo table,
# the values of the tool tests, and drawn ones (below).
SHM_FIXED = {
    "empty": {},
    "demo": {
        "MEMSH_MA_Humidity_Probe1": 5.4, "MEMSH_G_Humidity_Probe1_Silo": 1,
        "MEMSH_MA_Humidity_Probe2": 2.1, "MEMSH_G_Humidity_Probe2_Silo": 2,
        "MEMSH_G_AGG_Humidity_Display1": 5.4, "MEMSH_G_AGG_Humidity_Display2": 2.1,
        "MEMSH_G_AGG_Humidity_Display3": 0.8, "MEMSH_G_AGG_Humidity_Display4": 0.5,
        "MEMSH_MA_Thermometer1": 12.5, "MEMSH_G_Thermometer1_Silo": 1,
        "MEMSH_MA_Thermometer2": 17.0, "MEMSH_G_Thermometer2_Silo": 2,
        "MEMSH_MA_Thermometer3": 45.0, "MEMSH_G_Thermometer3_Silo": 3,
        "MEMSH_MA_WaterSilo1_Density": 1.0, "MEMSH_MA_WaterSilo2_Density": 1.06,
        "MEMSH_MA_WaterSilo3_Density": 0.99, "MEMSH_MA_RecycledWater_disabled": 0,
    },
}
# The tool tests' own small order and live values.
TOOL_FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fixtures", "tool")
with open(os.path.join(TOOL_FIXTURES, "shm.json")) as f:
    SHM_FIXED["tests"] = json.load(f)


class Case:
    def __init__(self, category, name, argv, stdin=None):
        self.category = category
        self.name = name
        self.argv = argv  # "{tool}" stands for the build's dunratool
        self.stdin = stdin


def drawn_shm(rng):
    v = dict(SHM_FIXED["demo"])
    for i in (1, 2):
        v[f"MEMSH_MA_Humidity_Probe{i}"] = round(rng.uniform(0, 12), 3)
        v[f"MEMSH_G_Humidity_Probe{i}_Silo"] = rng.choice([1, 2, 3, 4])
    for i in (1, 2, 3, 4):
        v[f"MEMSH_G_AGG_Humidity_Display{i}"] = round(rng.uniform(0, 12), 2)
    for i in (1, 2, 3):
        v[f"MEMSH_MA_Thermometer{i}"] = round(rng.uniform(2, 70), 1)
        v[f"MEMSH_MA_WaterSilo{i}_Density"] = round(rng.uniform(0.97, 1.2), 3)
    v["MEMSH_MA_RecycledWater_disabled"] = rng.choice([0, 1])
    return v


def cp1250(path, text):
    with open(path, "wb") as f:
        f.write(text.replace("\n", "\r\n").encode("cp1250"))


def write_inputs(src, work, rng):
    """Orders, plants and live values under work; returns their paths."""
    demo = os.path.join(src, "demo")
    d = {k: os.path.join(work, k) for k in ("orders", "plants", "shm", "states")}
    for p in d.values():
        os.makedirs(p, exist_ok=True)
    orders = {}
    for n in ("B101", "B102", "B103", "B104", "B105"):
        orders[n] = os.path.join(demo, "orders", n + ".ord")
    with open(orders["B101"], "rb") as f:
        b101 = f.read()
    # A second cement (a problem on the older plant kind only).
    orders["B201"] = os.path.join(d["orders"], "B201.ord")
    with open(orders["B201"], "wb") as f:
        f.write(b101.replace(b"Water1_Name", "Cement2_Name=CEM I 42,5 R\r\nCement2_Weight=50\r\n"
                             "Cement2_Silo_Major=1\r\nWater1_Name".encode("cp1250")))
    # The order of the batch tool test: an admixture that goes through a
    # flushed bin into the water, an internal moisture, no silos given.
    orders["T1"] = os.path.join(TOOL_FIXTURES, "T1.ord")
    # Warm water without a fixed temperature, three waters, a batch
    # moisture, fractional weights.
    orders["V1"] = os.path.join(d["orders"], "V1.ord")
    cp1250(orders["V1"], """[Order]
Number=V1
Volume=5,25
WaterCorrection_Mode=auto
ContinuousMode=0

[Recipe]
Number=V-1
Consistency_Class=S4
Batch_Volume_Limit=2,75
Batch_Moisture=1,5
Mixing_Duration=35
Water_Temperature=
Warm_Water=1
Aggregate1_Name=Písek 0/4
Aggregate1_Weight=812,5
Aggregate1_Silo_Major=1
Aggregate2_Name=Štěrk 4/8
Aggregate2_Weight=301,25
Aggregate2_Silo_Major=2
Aggregate3_Name=Štěrk 8/16
Aggregate3_Weight=655
Aggregate3_Silo_Major=3
Aggregate3_Internal_Humidity=0,75
Cement1_Name=CEM I 42,5 R
Cement1_Weight=335,5
Cement1_Silo_Major=1
Addition1_Name=Popílek
Addition1_Weight=45
Addition1_Silo_Major=3
Admixture1_Name=Plastifikátor
Admixture1_Weight=3,35
Admixture1_Dehydrate=25
Admixture1_Delay=5
Admixture2_Name=Provzdušňovač
Admixture2_Weight=0,45
Admixture2_Dehydrate=10
Water1_Name=Voda čistá
Water1_Weight=80
Water1_Silo_Major=1
Water2_Name=Voda recyklovaná
Water2_Weight=60,5
Water2_Silo_Major=2
Water3_Name=Voda teplá
Water3_Weight=40
Water3_Silo_Major=3
""")
    orders["norecipe"] = os.path.join(d["orders"], "norecipe.ord")
    cp1250(orders["norecipe"], "[Order]\nNumber=X\n")
    orders["missing"] = os.path.join(d["orders"], "missing.ord")

    p4, p3 = os.path.join(demo, "plant400"), os.path.join(demo, "plant300")
    big = os.path.join(d["plants"], "big_mixer.hjson")
    with open(os.path.join(p4, "parameters.hjson"), encoding="utf-8") as f:
        text = f.read()
    if "Mixer1: {volume: 3.0" not in text:
        raise RuntimeError("demo parameters.hjson changed: the larger mixer needs a new edit")
    with open(big, "w", encoding="utf-8") as f:
        f.write(text.replace("Mixer1: {volume: 3.0", "Mixer1: {volume: 4.0"))
    plants = {
        "p400": ["--structure-hjson", f"{p4}/structure.hjson", "--parameters-hjson",
                 f"{p4}/parameters.hjson", "--placement-ini", f"{p4}/placemnt.ini"],
        "p300": ["--base-ini", f"{p3}/base.ini", "--settings-ini", f"{p3}/settings.ini",
                 "--parameters-ini", f"{p3}/parameters.ini", "--placement-ini",
                 f"{p3}/placemnt.ini"],
        "big400": ["--structure-hjson", f"{p4}/structure.hjson", "--parameters-hjson", big,
                   "--placement-ini", f"{p4}/placemnt.ini"],
    }
    shm = dict(SHM_FIXED)
    for i in range(3):
        shm[f"drawn{i + 1}"] = drawn_shm(rng)
    shm_paths = {}
    for name, values in shm.items():
        shm_paths[name] = os.path.join(d["shm"], name + ".json")
        with open(shm_paths[name], "w") as f:
            json.dump(values, f)
    return orders, plants, shm_paths, d["states"]


def option(args, flag, value):
    if value is not None:
        args += [flag, value]


def batch_cases(rng, orders, plants, shm):
    cases = []
    names = [n for n in orders if n not in ("norecipe", "missing")]
    dims = {"volume": VOLUMES, "wc": WATER_CORRECTIONS, "solids": SOLIDS, "temp": TEMPERATURES,
            "recycled": [False, True], "ban": BANS, "legacy": LEGACY, "quirks": QUIRKS,
            "shm": sorted(shm)}
    base = {"volume": "2.5", "wc": None, "solids": None, "temp": None, "recycled": False,
            "ban": [], "legacy": None, "quirks": [], "shm": "demo"}

    def case(plant, order, c):
        args = ["--volume", c["volume"]]
        option(args, "--water-correction", c["wc"])
        option(args, "--solids-correction", c["solids"])
        option(args, "--water-temperature", c["temp"])
        if c["recycled"]:
            args.append("--recycled-water-disabled")
        for w in c["ban"]:
            args += ["--banned-water", w]
        option(args, "--legacy-water", c["legacy"])
        args += c["quirks"]
        name = f"batch {order} {plant} shm={c['shm']} " + " ".join(args)
        return Case("batch", name, ["{tool}", "batch", orders[order], *plants[plant],
                                    "--shm-json", shm[c["shm"]], "--verbose", *args])

    for plant in ("p400", "p300"):
        for order in names:
            cases.append(case(plant, order, base))
            # Each value on its own for two orders a plant, then mixtures.
            if order in ("B102", "V1"):
                for dim, values in dims.items():
                    for v in values:
                        if v != base[dim]:
                            cases.append(case(plant, order, dict(base, **{dim: v})))
            for _ in range(22):
                cases.append(case(plant, order, {k: rng.choice(v) for k, v in dims.items()}))
    # Without --shm-json: the live table of compare_builds.py.
    for order in ("B102", "V1"):
        cases.append(Case("batch", f"batch {order} p400 live table", [
            "{tool}", "batch", orders[order], *plants["p400"], "--volume", "2", "--verbose"]))
    for bad in (["--volume", "1"], [], ["--volume"], ["--volume", "abc"], ["--volume", "0"],
                ["--volume", "-1"], ["--volume", "1.5x"], ["--volume", "nan"],
                ["--volume", "1", "--water-correction"],
                ["--volume", "1", "--water-temperature", "warm"],
                ["--volume", "1", "--legacy-water", "2"], ["--volume", "1", "--banned-water"],
                ["--volume", "1", "--bogus", "1"]):
        for order in ("B101", "norecipe", "missing"):
            if order != "B101" and bad != ["--volume", "1"]:
                continue
            cases.append(Case("batch", f"batch {order} usage {' '.join(bad)}", [
                "{tool}", "batch", orders[order], *plants["p400"], "--shm-json", shm["demo"],
                *bad]))
    return cases


def check_cases(rng, orders, plants, shm):
    cases = []
    names = [n for n in orders if n not in ("norecipe", "missing")]
    dims = {"override": OVERRIDES, "uneven": [False, True], "continuous": [False, True],
            "wc": WATER_CORRECTIONS + ["200"], "temp": TEMPERATURES, "recycled": [False, True],
            "ban": BANS, "nocap": [False, False, True], "legacy": LEGACY, "shm": sorted(shm)}
    for plant in ("p400", "p300", "big400"):
        for order in names:
            draws = [{k: v[0] for k, v in dims.items()}]
            draws[0]["shm"] = "empty"
            draws += [{k: rng.choice(v) for k, v in dims.items()} for _ in range(12)]
            for c in draws:
                args = []
                option(args, "--batch-volume-limit-override", c["override"])
                for flag in ("uneven", "continuous"):
                    if c[flag]:
                        args.append("--" + flag)
                option(args, "--water-correction", c["wc"])
                option(args, "--water-temperature", c["temp"])
                if c["recycled"]:
                    args.append("--recycled-water-disabled")
                for w in c["ban"]:
                    args += ["--banned-water", w]
                if c["nocap"]:
                    args.append("--no-check-capacities")
                option(args, "--legacy-water", c["legacy"])
                cases.append(Case("check", f"check {order} {plant} shm={c['shm']} "
                                  + " ".join(args), ["{tool}", "check", orders[order],
                                                     *plants[plant], "--shm-json",
                                                     shm[c["shm"]], "--verbose", *args]))
    for bad in (["--legacy-water", "2"], ["--water-correction", "abc"], ["--banned-water"],
                ["--frobnicate"]):
        cases.append(Case("check", f"check usage {' '.join(bad)}", [
            "{tool}", "check", orders["B101"], *plants["p400"], *bad]))
    for order in ("missing", "norecipe"):
        cases.append(Case("check", f"check {order}", [
            "{tool}", "check", orders[order], *plants["p400"], "--shm-json", shm["empty"]]))
    return cases


def split_cases(rng):
    volumes = ["0", "0.3", "0.5", "1", "1.8", "2", "2.5", "3", "4", "5.5", "7.77", "8", "10",
               "12", "25"]
    limits = [None, "0.1", "0.6", "1", "1.5", "2", "2.5", "3", "4"]
    flags = [[], ["--uneven"], ["--continuous"], ["--uneven", "--continuous"]]
    grid = [(v, lim, f) for v in volumes for lim in limits for f in flags]
    cases = []
    for v, lim, f in sorted(rng.sample(grid, 220), key=grid.index):
        args = ["--volume", v]
        option(args, "--limit", lim)
        args += f
        cases.append(Case("split", "split " + " ".join(args), ["{tool}", "split", *args]))
    for bad in ("", "--limit 3", "--volume", "--volume -1", "--volume 1 --limit x",
                "--volume 1 --limit -3", "--volume 1 extra", "--volume 1 --bogus",
                "--volume 0.3 --limit=0.1 --uneven"):
        cases.append(Case("split", f"split usage {bad}", ["{tool}", "split", *bad.split()]))
    return cases


def readings_cases(plants, shm):
    cases = []
    for plant in plants:
        for name in sorted(shm):
            cases.append(Case("readings", f"readings {plant} shm={name}", [
                "{tool}", "readings", *plants[plant], "--shm-json", shm[name], "--verbose"]))
        cases.append(Case("readings", f"readings {plant} live table", [
            "{tool}", "readings", *plants[plant], "--verbose"]))
    return cases


def plant_cases(src, plants):
    p4, p3 = os.path.join(src, "demo", "plant400"), os.path.join(src, "demo", "plant300")
    cases = []
    for plant, args in plants.items():
        for cmd in ("structure", "silo-to-bin"):
            cases.append(Case("plant", f"{cmd} {plant}", ["{tool}", cmd, *args[:-2], "--verbose"]))
        cases.append(Case("plant", f"placements {plant}", [
            "{tool}", "placements", args[-1], *args[:-2], "--verbose"]))
    cases.append(Case("plant", "silo-to-bin base.ini alone",
                      ["{tool}", "silo-to-bin", "--base-ini", f"{p3}/base.ini"]))
    cases.append(Case("plant", "parameters plant300", [
        "{tool}", "parameters", f"{p3}/parameters.ini", "--base-ini", f"{p3}/base.ini"]))
    cases.append(Case("plant", "parameters plant400",
                      ["{tool}", "parameters", f"{p4}/parameters.hjson"]))
    for f in (f"{p4}/structure.hjson", f"{p4}/parameters.hjson"):
        cases.append(Case("plant", f"hjson {os.path.basename(f)}", ["{tool}", "hjson", f]))
    return cases


def record_cases(orders, run_dir):
    """The exchange records of the orders and of the files the old run's
    manager wrote and took in."""
    files = [orders[n] for n in sorted(orders) if n != "missing"]
    for sub in ("archive/ctr_man", "to_control", "to_dispatch"):
        d = os.path.join(run_dir, sub)
        if os.path.isdir(d):
            files += [os.path.join(d, n) for n in sorted(os.listdir(d))]
    cases = []
    for f in files:
        rel = os.path.relpath(f, os.path.dirname(run_dir)) if f.startswith(run_dir) else \
            os.path.basename(f)
        ext = os.path.splitext(f)[1].lower()
        kinds = ["order", "recipe"]
        if ext in (".brq", ".be1", ".be2", ".int"):
            kinds += ["batch_request", "batch_evidence1", "batch_evidence2"]
        for kind in kinds:
            cases.append(Case("record", f"record {kind} {rel}", ["{tool}", "record", kind, f]))
        cases.append(Case("record", f"ini {rel}", ["{tool}", "ini", f]))
        cases.append(Case("record", f"ini-normalize {rel}", ["{tool}", "ini-normalize", f]))
    cases.append(Case("record", "ini-from-json", ["{tool}", "ini-from-json", "Order"],
                      stdin='{"Number": "Ž1", "Volume": 2.5, "Empty": null}'.encode()))
    return cases


# ---- saved states ----

FILL_INPUTS = [
    {}, {"display_mode": "batch"}, {"display_mode": "order"}, {"display_mode": "recipe"},
    {"display_mode": "batch", "water_correction": -3.5},
    {"display_mode": "batch", "water_correction": 12, "solids_correction": 2.5},
    {"display_mode": "order", "banned_waters": ["Voda čistá"]},
    {"display_mode": "batch", "banned_waters": ["Voda teplá", "Voda recyklovaná"]},
    {"display_mode": "batch", "water_temperature": 30}, {"water_temperature": None},
    {"display_mode": "batch", "uneven_batches": True, "batch_volume_limit_override": 1.2},
    {"display_mode": "batch", "batch_volume_limit_override": 0.8},
    {"display_mode": "recipe", "continuous_mode": True},
    {"display_mode": "batch", "batch_correction": "none"},
    {"display_mode": "batch", "recycled_water_disabled": True},
    {"display_mode": "batch", "batch_moisture": 1.5},
    {"display_mode": "nonsense", "water_correction": "abc", "banned_waters": "x",
     "uneven_batches": 3},
]


def state_variants(states_dir, rng):
    """The old run's state files, and variants of the fullest of them."""
    snapshots = {}
    for name in sorted(os.listdir(states_dir)):
        with open(os.path.join(states_dir, name), encoding="utf-8") as f:
            snapshots[os.path.splitext(name)[0]] = json.load(f)
    variants = dict(snapshots)
    fullest = max(snapshots, key=lambda k: len(snapshots[k].get("order_params", {})))
    producing = [k for k, s in snapshots.items()
                 if any(o.get("batches_dosed") for o in s.get("order_params", {}).values())]

    def vary(tag, base, change):
        s = json.loads(json.dumps(snapshots[base]))
        change(s)
        variants[f"{base}+{tag}"] = s

    def set_all(key, value):
        def change(s):
            s[key] = value
        return change

    def orders(change_order):
        def change(s):
            for i, (oid, o) in enumerate(sorted(s["order_params"].items())):
                change_order(i, oid, o)
        return change

    for base in [fullest] + producing[:2]:
        vary("display-batch", base, set_all("display_mode", "batch"))
        vary("display-order", base, set_all("display_mode", "order"))
        vary("legacy-off", base, set_all("legacy_water", False))
        vary("quirks", base, lambda s: s.update(quirk_internal_moisture=True,
                                                quirk_water_density=True))
        vary("no-capacity-check", base, set_all("check_capacities", False))
        vary("continuous", base, set_all("continuous_mode_enabled", True))
        vary("no-corrections-S3", base, set_all("disable_corrections", ["S3"]))

        def typed(i, oid, o):
            o["water_correction"] = [7.5, -2, None, 15.25][i % 4]
            o["banned_waters"] = [["Voda čistá"], None, ["Voda teplá"], []][i % 4]
            o["uneven_batches"] = i % 2 == 0
            o["batch_volume_limit_override"] = [None, 1.1, 2.5][i % 3]
            o["water_temperature"] = [25, None, 41.5][i % 3]
            o["batch_correction"] = ["none", "next", "remaining"][i % 3]
        vary("typed", base, orders(typed))

        def progressed(i, oid, o):
            if o.get("state") in (None, "ready") and i % 2 == 1:
                o["state"] = "ready"
                o["batch_count"] = o.get("batch_count") or 3
                o["batch_volume"] = o.get("batch_volume") or 1.5
                o["batches_sent"] = [1, 2]
                o["batches_dosed"] = [1]
                o["last_error"] = {"Aggregate1": rng.uniform(-20, 20), "Cement1": 1.25}
                o["total_error"] = {"Aggregate1": rng.uniform(-40, 40), "Cement1": -0.5}
                o["consistency_history"] = [121.5, None]
        vary("progressed", base, orders(progressed))

        def histories(s):
            h = s.setdefault("consistency_history_by_recipe_and_volume", {})
            for oid, o in s["order_params"].items():
                number = o.get("_recipe", {}).get("Number")
                if number:
                    h.setdefault(number, {})["2.00"] = [[rng.uniform(100, 160), 1.8e9]]
                    s.setdefault("defaults_by_recipe", {}).setdefault(number, {})[
                        "water_correction"] = rng.choice([-5, 3, 9.5])
        vary("histories", base, histories)
    return variants


def state_cases(rng, plants, shm, states_dir, work_states):
    variants = state_variants(states_dir, rng)
    queue, fill = [], []
    for name, s in variants.items():
        path = os.path.join(work_states, name + ".json")
        with open(path, "w", encoding="utf-8") as f:
            json.dump(s, f, indent=2, sort_keys=True)
        derived = "+" in name
        for plant in (("p400", "p300") if derived else ("p400",)):
            for table in (("demo", "drawn1") if derived else ("demo",)):
                queue.append(Case("queue", f"queue {name} {plant} shm={table}", [
                    "{tool}", "queue", path, *plants[plant], "--shm-json", shm[table],
                    "--verbose"]))
        ids = sorted(s.get("order_params", {}))
        if not ids:
            continue
        # Every order of a snapshot once; the variants with drawn inputs.
        picks = [(oid, {}) for oid in ids] if not derived else [
            (rng.choice(ids), rng.choice(FILL_INPUTS)) for _ in range(12)]
        for oid, inp in picks:
            plant = "p400" if not derived else rng.choice(["p400", "p400", "p300"])
            table = rng.choice(sorted(shm))
            fill.append(Case("fill", f"fill {name} {oid} {plant} shm={table} {json.dumps(inp)}", [
                "{tool}", "fill", path, oid, *plants[plant], "--shm-json", shm[table],
                "--input", json.dumps(inp), "--verbose"]))
    some = max(variants, key=lambda k: len(variants[k].get("order_params", {})))
    for bad in (["NOPE"], ["P1", "--input", "[1]"], ["P1", "--input", "{"]):
        fill.append(Case("fill", f"fill usage {' '.join(bad)}", [
            "{tool}", "fill", os.path.join(work_states, some + ".json"), *bad, *plants["p400"],
            "--shm-json", shm["demo"]]))
    return queue + fill


def generate(src, work, states_dir):
    rng = random.Random(32)
    orders, plants, shm, work_states = write_inputs(src, work, rng)
    run_dir = os.path.dirname(states_dir)
    cases = (batch_cases(rng, orders, plants, shm) + check_cases(rng, orders, plants, shm) +
             split_cases(rng) + readings_cases(plants, shm) + plant_cases(src, plants) +
             record_cases(orders, run_dir) + state_cases(rng, plants, shm, states_dir,
                                                         work_states))
    return cases

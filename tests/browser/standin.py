#!/usr/bin/env python3
"""A small stand-in for the manager's web side, for working on the pages
without a plant: renders the templates trivially, serves the static folder and
the captions, a live stream of a fake queue, fill data shaped like the real
one and the action routes that change the fake queue. Control routes under
/__standin/ break the stream or the loop health for tests of those states.

Usage: standin.py WEB_DIR [--port N] [--prefix /path/]
"""
import argparse, copy, html, json, os, re, threading, time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import unquote, urlsplit

lock = threading.Condition()
version = 0
streams_refused_until = 0.0
health = {"loop": "running", "failed_at": None, "failure": None}
display_mode = "recipe"

def order(id_, number, vin, recipe, volume, state=None, wc=0, problems=(), warnings=(),
          completed=(), batch_count=None, hist=(), target=None):
    return {"id": id_, "Number": number, "VIN": vin, "recipe": recipe, "Volume": volume,
            "state": state, "water_correction": wc, "problems": list(problems),
            "warnings": list(warnings), "completed": list(completed),
            "batch_count": batch_count, "hist": list(hist), "target": target}

RECIPES = {"C16": ("C16-S3", "C 16/20 XC1 S3 Dmax 16"), "C25": ("C25-S4", "C 25/30 XC2 S4 Dmax 22")}
orders = [
    order("B101", "101", "1AB 2345", "C25", 8.0, "production", 5, batch_count=3,
          completed=[1], hist=[12.5, None], target="12.0"),
    order("B102", "102", "", "C16", 6.0, "ready", -2, batch_count=2),
    order("B103", "103", "4XY 9876", "C16", 4.5),
    order("B104", "104", "7KL 1111", "C25", 9.0,
          problems=["{bin_overload}: AggregateBin1 (3300.0 > 3000)"],
          warnings=["{scale_low_fill}: WaterScale (12.5 < 20)"]),
    order("B105", "105", "", "C16", 3.0),
]

def bump():
    global version
    with lock:
        version += 1
        lock.notify_all()

def find(id_):
    return next((o for o in orders if o["id"] == id_), None)

def text(o):
    label = o["VIN"] or o["Number"] or o["id"]
    w = int(o["water_correction"])
    return "%s (%s%d)" % (label, "+" if w >= 0 else "-", abs(w))

def structure():
    data = []
    for o in orders:
        color = "#ff9999" if o["problems"] else {"production": "#aaffaa", "ready": "#ffffaa",
                                                 "delete": "#ffaaaa"}.get(o["state"])
        count = o["batch_count"] or int(-(-o["Volume"] // 3.0))
        data.append({
            "id": o["id"], "vehicle_identification_number": o["VIN"],
            "recipe_number": RECIPES[o["recipe"]][0], "recipe_name": RECIPES[o["recipe"]][1],
            "order_volume_str": "%.2f m³" % o["Volume"], "order_comment": "", "order_place": "",
            "water_correction": o["water_correction"], "text": text(o), "state": o["state"],
            "problems": o["problems"], "warnings": o["warnings"], "color": color,
            "batch_count": o["batch_count"], "consistency_history": o["hist"],
            "consistency_target_str": o["target"], "movable": o["state"] in (None, "ready"),
            "until_finished_s": 135.0 * max(count - len(set(o["completed"])), 0)})
    return {"data": data, "plant": {"running": True, "stop_after_batch": None}}

def segment(i):
    s = orders[i]["state"]
    lo, hi = i, i
    while lo > 0 and orders[lo - 1]["state"] == s: lo -= 1
    while hi < len(orders) - 1 and orders[hi + 1]["state"] == s: hi += 1
    return lo, hi

def move(id_, index):
    o = find(id_)
    if not o or o["state"] not in (None, "ready"): return
    c = orders.index(o)
    lo, hi = segment(c)
    t = max(lo, min(index, hi + 1))
    orders.pop(c)
    orders.insert(t if t <= c else t - 1, o)

DRY = [("Aggregate", "K", 1, "Písek 0-4", 850.0, 4.2), ("Aggregate", "K", 2, "Štěrk 8-16", 950.0, 1.1),
       ("Cement", "C", 5, "CEM II/A-S 42,5 R", 300.0, 0.0), ("Admixture", "P", 7, "Plastifikátor", 2.4, 0.0)]
WATERS = [("Voda studená", 20, 15.0), ("Voda recyklovaná", 21, 18.0)]

def fill(o, inp):
    def pick(k, default):
        return inp[k] if inp.get(k) is not None else default
    mode = pick("display_mode", display_mode)
    override = pick("batch_volume_limit_override", None)
    limit = min(x for x in (3.0, 3.5, override) if x is not None)
    uneven = bool(pick("uneven_batches", False))
    vol = o["Volume"]
    if uneven:
        n = int(-(-vol // limit)); b = limit; l = vol - (n - 1) * limit
        if abs(l - b) < 1e-9: l = None
    else:
        n = int(-(-vol // limit)); b = vol / n; l = None
    if o["batch_count"] and not inp: n = o["batch_count"]; b = vol / n; l = None
    wc = pick("water_correction", o["water_correction"])
    mult = {"recipe": 1.0, "batch": b, "order": vol}[mode]
    banned = pick("banned_waters", None)
    rows = [{"_type": t, "letter": L, "silo": s, "delay": 0, "name": nm, "weight_dry": w * mult,
             "moisture": m, "moisture_internal": 0.0, "weight": w * (1 + m / 100) * mult,
             "bck": {"Aggregate": "#ffddaa", "Admixture": "#ffbbcc"}.get(t, "#dddddd"),
             "weight_dry_str": "%.2f" % (w * mult), "moisture_str": "%.2f" % m,
             "weight_str": "%.2f" % (w * (1 + m / 100) * mult)} for t, L, s, nm, w, m in DRY]
    total_water = (165.0 + wc) * mult
    usable = [w for w in WATERS if not banned or w[0] not in banned] or WATERS[:1]
    wrows = []
    for name, silo, temp in WATERS:
        weight = total_water / len(usable) if (name, silo, temp) in usable else 0.0
        wrows.append({"_type": "Water", "is_banned": bool(banned) and name in banned, "letter": "V",
                      "silo": silo, "delay": 0, "name": name, "weight_orig": 165.0 * mult,
                      "temp": temp, "weight": weight, "density_cur": 1.0, "_liquids": weight,
                      "_solids": 0.0, "bck": "#bbeeff", "weight_orig_str": "%.2f" % (165.0 * mult),
                      "density_cur_str": "1.00", "temp_str": "%.1f" % temp, "weight_str": "%.2f" % weight})
    wrows.append({"temp": 16.5, "weight": total_water, "_liquids": total_water, "_solids": 0.0,
                  "bck": "#bbeeff", "temp_str": "16.5", "weight_str": "%.2f" % total_water})
    buttons = {"production": ["return"], "ready": ["return", "delete"], "delete": ["return"]}.get(
        o["state"], ["produce", "delete"])
    out = {"_batches_fixed": 1 if o["batch_count"] else 0, "display_mode": mode,
           "batch_correction": pick("batch_correction", "next"),
           "batch_volume_limit_override": override, "batch_count": n, "batch_volume": b,
           "batch_volume_last": l, "uneven_batches": uneven,
           "continuous_mode": bool(pick("continuous_mode", False)), "water_correction": wc,
           "water_temperature": inp["water_temperature"] if "water_temperature" in inp else 18.0,
           "solids_correction": pick("solids_correction", 0.0),
           "order": {"Number": o["Number"], "Volume": vol, "VehicleIdentificationNumber": o["VIN"],
                     "ConstructionSite": "Stavba Nová 12", "Place": "Brno", "Comment": ""},
           "recipe": {"Number": RECIPES[o["recipe"]][0], "Name": RECIPES[o["recipe"]][1], "K_ratio": 0.4},
           "legacy_water": False, "continuous_mode_enabled": False,
           "batch_moisture_adjustment_limit_ratio": 0.05, "banned_waters": banned,
           "batch_volume_str": "%.2f" % b + (" (%.2f)" % l if l is not None else ""),
           "batches_str": "%d x %.2f%s -> %.2f" % (n - 1 if l is not None else n, b,
                                                    " + %.2f" % l if l is not None else "", vol),
           "flush_water_disp": 10.0, "flush_water_disp_str": "10.00", "br_mats": [],
           "more_data": {}, "table_rows": rows, "table_rows_waters": wrows,
           "water_sum_corr": total_water, "batch_next": 2 if o["state"] == "production" else 1,
           "volume_weight": 2300.0 + wc, "volume_weight_str": "%.2f" % (2300.0 + wc),
           "batch_moisture": pick("batch_moisture", 6.5),
           "more_data_water_to_cement_ratio": 0.55, "more_data_water_to_cement_ratio_str": "0.55",
           "order_volume_str": "%.2f" % vol, "k_ratio_str": "0.40",
           "more_data_water_in_aggregates_mult_str": "%.2f" % (46.1 * mult),
           "more_data_water_in_admixtures_mult_str": "%.2f" % (1.2 * mult),
           "more_data_batch_water_mult_str": "%.2f" % total_water,
           "more_data_solids_corrected_mult_str": "0.00", "water_final_solids_str": "0.00",
           "problems": o["problems"], "warnings": o["warnings"], "enabled_buttons": buttons}
    if o["problems"] and "produce" in buttons: buttons.remove("produce")
    return out

class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"
    web = "."
    prefix = "/"

    def log_message(self, *a): pass

    def send(self, status, body=b"", ctype="text/html; charset=utf-8"):
        if isinstance(body, str): body = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD": self.wfile.write(body)

    def body_map(self):
        n = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(n) if n else b""
        if "json" not in (self.headers.get("Content-Type") or ""): return {}
        try:
            v = json.loads(raw)
        except ValueError:
            return {}
        return v if isinstance(v, dict) else {}

    def render(self, name, id_=None):
        src = open(os.path.join(self.web, "templates", name), encoding="utf-8").read()
        def static(m):
            f = m.group(1).strip()
            return "static/%s?v=%d" % (f, int(os.path.getmtime(os.path.join(self.web, "static", f))))
        src = re.sub(r"\{\{#static_url\}\}(.*?)\{\{/static_url\}\}", static, src)
        src = src.replace("{{id_}}", html.escape(id_ or "", quote=True))
        self.send(200, src)

    def path_parts(self):
        path = urlsplit(self.path).path
        if not path.startswith(self.prefix): return None
        return "/" + path[len(self.prefix):]

    def do_HEAD(self): self.do_GET()

    def do_GET(self):
        path = self.path_parts()
        if path is None: return self.send(404, "no such prefix")
        if path in ("/", "/300", "/400"):
            return self.render({"/": "index.html", "/300": "index300.html", "/400": "index400.html"}[path])
        if path.startswith("/order_dialog/"):
            return self.render("order_dialog.html", unquote(path[len("/order_dialog/"):]))
        if path == "/captions":
            return self.send(200, open(os.path.join(self.web, "captions.json"), "rb").read(), "application/json")
        if path == "/health":
            return self.send(200, json.dumps(dict(health, time=time.time())), "application/json")
        if path.startswith("/static/"):
            f = os.path.join(self.web, "static", unquote(path[8:]))
            if ".." in path or not os.path.isfile(f): return self.send(404, "")
            ctype = {"js": "text/javascript", "css": "text/css"}.get(f.rsplit(".", 1)[-1], "application/octet-stream")
            return self.send(200, open(f, "rb").read(), ctype)
        m = re.fullmatch(r"/orders/([^/]+)/get_fill_data", path)
        if m: return self.fill(unquote(m.group(1)))
        if path == "/stream": return self.stream()
        if path == "/__standin/state":
            return self.send(200, json.dumps(structure()), "application/json")
        return self.send(404, "")

    def do_QUERY(self):
        path = self.path_parts() or ""
        m = re.fullmatch(r"/orders/([^/]+)/get_fill_data", path)
        if m: return self.fill(unquote(m.group(1)))
        self.send(405, "")

    def fill(self, id_):
        o = find(id_)
        inp = self.body_map()
        with lock:
            out = fill(o, inp) if o else {}
        self.send(200, json.dumps(out), "application/json")

    def stream(self):
        if time.time() < streams_refused_until: return self.send(503, "")
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Cache-Control", "no-cache")
        self.end_headers()
        seen = -1
        try:
            while True:
                with lock:
                    while seen == version and time.time() >= streams_refused_until:
                        lock.wait(0.5)
                    if time.time() < streams_refused_until: return
                    seen = version
                    line = "data: " + json.dumps(dict(structure(), t=time.time()), ensure_ascii=False) + "\n\n"
                self.wfile.write(line.encode()); self.wfile.flush()
        except OSError:
            pass

    def do_POST(self):
        global display_mode, streams_refused_until
        path = self.path_parts() or ""
        data = self.body_map()
        if path == "/__standin/drop_streams":
            streams_refused_until = time.time() + float(data.get("seconds", 3))
            bump(); return self.send(200)
        if path == "/__standin/health":
            health.update(data); return self.send(200)
        m = re.fullmatch(r"/orders/([^/]+)/(.+)", path)
        if not m: return self.send(404, "")
        id_, action = unquote(m.group(1)), m.group(2)
        with lock:
            o = find(id_)
            deltas = {"dec_water_correction": -1, "inc_water_correction": 1,
                      "dec_ten_water_correction": -10, "inc_ten_water_correction": 10}
            if o and action in deltas:
                o["water_correction"] += deltas[action]
            elif o and action.startswith("move_to/") and action[8:].isdigit():
                move(id_, int(action[8:]))
            elif o and action.startswith("process_order_dialog_result/"):
                res = action.split("/")[1]
                if data.get("display_mode"): display_mode = data["display_mode"]
                if res == "1":
                    o["state"] = "ready"; o["batch_count"] = data.get("batch_count")
                    orders.remove(o)
                    i = next((k for k, x in enumerate(orders) if x["state"] is None), len(orders))
                    orders.insert(i, o)
                elif res == "2": o["state"] = None
                elif res == "3": o["state"] = "delete"
                if "water_correction" in data: o["water_correction"] = data["water_correction"]
        bump()
        self.send(200)

def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("web")
    ap.add_argument("--port", type=int, default=7780)
    ap.add_argument("--prefix", default="/")
    a = ap.parse_args()
    Handler.web = a.web
    Handler.prefix = a.prefix if a.prefix.endswith("/") else a.prefix + "/"
    srv = ThreadingHTTPServer(("127.0.0.1", a.port), Handler)
    srv.daemon_threads = True
    print("standin listening on", a.port, flush=True)
    srv.serve_forever()

if __name__ == "__main__":
    main()

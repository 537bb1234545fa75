// The production report page: a day, a shift or a range of days chosen in the
// bar, its totals and tables from "report/summary", and the charts of the
// dosing deviation per material class and of the consistency per recipe,
// drawn with Chart.js (served by the manager from static/), their batches'
// points laid into the canvas by this page. The period is kept in the page's
// own query, so a report can be bookmarked or sent on. Long tables show
// their first rows and the rest on demand, and the charts are drawn one per
// task, so a month of batches never freezes the tab.
"use strict";
(() => {
  const root = "./";
  const {t, el} = Dunra;
  const $ = (id) => document.getElementById(id);
  const form = $("period");
  const kRows = 500;          // table rows drawn at first
  const kChunk = 1000;        // rows drawn per task after "show all"
  const kDay = 86400;
  // Series are told apart by shape as well as by colour.
  const kShapes = ["circle", "triangle", "rect", "rectRot", "star", "crossRot", "cross", "rectRounded"];
  const kShapeSigns = {circle: "●", triangle: "▲", rect: "■", rectRot: "◆", star: "✱", crossRot: "✕",
                       cross: "✚", rectRounded: "▢", line: "╍"};
  const kColours = ["#1565c0", "#ef6c00", "#2e7d32", "#6a1b9a", "#00838f", "#5d4037", "#c2185b", "#455a64"];
  const kWithin = "#1565c0", kOut = "#c62828", kBand = "rgba(46,125,50,0.16)", kBandLine = "#2e7d32";

  let mode = "day";
  let data = null;
  let charts = [];
  let generation = 0;         // a newer load or language stops an older drawing
  let printing = false;
  // Charts are drawn for the screen, and again finer while the page prints.
  const kPrintRatio = 3;
  const screenRatio = () => window.devicePixelRatio || 1;

  // ---- numbers, dates and times ---------------------------------------------

  const locale = () => (Dunra.lang === "cs" ? "cs-CZ" : "en-GB");
  const formats = new Map();
  // A number with `digits` decimals, grouped, in the page's language; "" for
  // anything that is not a finite number.
  function fmt(v, digits) {
    if (typeof v !== "number" || !isFinite(v)) return "";
    const key = locale() + digits;
    if (!formats.has(key))
      formats.set(key, new Intl.NumberFormat(locale(), {minimumFractionDigits: digits, maximumFractionDigits: digits}));
    const s = formats.get(key).format(v);
    return /^[-\u2212]0([.,]0*)?$/.test(s) ? s.slice(1) : s;   // never a negative zero
  }
  // With a "+" for a positive value that does not round to zero.
  function signed(v, digits) {
    const s = fmt(v, digits);
    return v > 0 && /[1-9]/.test(s) ? "+" + s : s;
  }

  // Prague wall-clock fields of a moment (seconds since the epoch), as
  // two-digit texts. The zone's offset is asked once per hour of time (it
  // changes only on whole hours); the fields follow from it.
  const pragueParts = new Intl.DateTimeFormat("en-GB", {timeZone: "Europe/Prague", hourCycle: "h23",
    year: "numeric", month: "2-digit", day: "2-digit", hour: "2-digit", minute: "2-digit", second: "2-digit"});
  const offsets = new Map();
  function offsetOf(tsec) {  // Prague's offset from UTC at that moment, in seconds
    const hour = Math.floor(tsec / 3600);
    if (!offsets.has(hour)) {
      const p = {};
      for (const x of pragueParts.formatToParts(new Date(hour * 3600 * 1000))) p[x.type] = x.value;
      offsets.set(hour, Date.UTC(+p.year, +p.month - 1, +p.day, +p.hour, +p.minute, +p.second) / 1000 - hour * 3600);
    }
    return offsets.get(hour);
  }
  const two = (n) => String(n).padStart(2, "0");
  function prague(tsec) {
    const d = new Date((Math.floor(tsec) + offsetOf(tsec)) * 1000);
    return {year: String(d.getUTCFullYear()), month: two(d.getUTCMonth() + 1), day: two(d.getUTCDate()),
            hour: two(d.getUTCHours()), minute: two(d.getUTCMinutes()), second: two(d.getUTCSeconds())};
  }
  function dateText(iso) {
    const [y, m, d] = iso.split("-");
    return Dunra.lang === "cs" ? `${+d}. ${+m}. ${y}` : `${d}/${m}/${y}`;
  }
  function momentText(tsec, seconds) {
    if (typeof tsec !== "number") return "";
    const p = prague(tsec);
    return dateText(`${p.year}-${p.month}-${p.day}`) + " " + p.hour + ":" + p.minute + (seconds ? ":" + p.second : "");
  }
  function todayIso() {
    const p = prague(Date.now() / 1000);
    return `${p.year}-${p.month}-${p.day}`;
  }
  function addDays(iso, n) {
    const [y, m, d] = iso.split("-").map(Number);
    const x = new Date(Date.UTC(y, m - 1, d + n));
    return x.toISOString().slice(0, 10);
  }

  // ---- the period --------------------------------------------------------------

  function setMode(m) {
    mode = ["day", "shift", "range"].includes(m) ? m : "day";
    form.dataset.mode = mode;
    for (const b of form.querySelectorAll(".segmented button")) b.classList.toggle("on", b.dataset.mode === mode);
    $("p-from-caption").dataset.caption = mode === "range" ? "report_from_date" : "report_date";
    $("p-from-caption").textContent = t($("p-from-caption").dataset.caption);
  }

  function fromUrl() {
    const q = new URLSearchParams(location.search);
    const from = q.get("from") || todayIso();
    $("p-from").value = from;
    if (q.get("from_time") || q.get("to_time")) {
      if (q.get("from_time")) $("p-from-time").value = q.get("from_time");
      if (q.get("to_time")) $("p-to-time").value = q.get("to_time");
      setMode("shift");
    } else if (q.get("to") && q.get("to") !== from) {
      $("p-to").value = q.get("to");
      setMode("range");
    } else {
      setMode("day");
    }
  }

  // The query of the chosen period. A shift whose end is not after its start
  // ends on the next day (a night shift).
  function periodQuery() {
    const q = new URLSearchParams();
    const from = $("p-from").value;
    q.set("from", from);
    if (mode === "shift") {
      const a = $("p-from-time").value, b = $("p-to-time").value;
      q.set("from_time", a);
      q.set("to_time", b);
      q.set("to", from && a && b && b <= a ? addDays(from, 1) : from);
    } else if (mode === "range") {
      q.set("to", $("p-to").value || from);
    }
    return q;
  }

  // ---- loading -------------------------------------------------------------------

  function showError(text) {
    $("loading").hidden = true;
    $("report-error").textContent = text;
    $("report-error").hidden = false;
    document.body.dataset.state = "error";
  }

  async function load() {
    const q = periodQuery();
    const gen = ++generation;
    setTimeout(warmUp, 0);
    history.replaceState(null, "", "?" + q);
    $("csv-link").href = root + "report/summary.csv?" + q;
    $("report-error").hidden = true;
    $("loading").hidden = false;
    document.body.dataset.state = "loading";
    const t0 = performance.now();
    let r;
    try {
      r = await fetch(root + "report/summary?" + q, {cache: "no-store"});
    } catch (e) {
      if (gen === generation) showError(t("report_failed"));
      return;
    }
    if (!r.ok) {
      const reason = (await r.text().catch(() => "")).trim();
      if (gen === generation) showError(t("report_failed") + (reason ? ": " + reason : ""));
      return;
    }
    const d = await r.json();
    if (gen !== generation) return;
    data = d;
    window.reportTimings = {fetched: performance.now() - t0, warmUp: warmed};
    await render(gen);
  }

  // ---- tables --------------------------------------------------------------------

  function td(tr, text, cls, value) {
    const c = document.createElement("td");
    if (cls) c.className = cls;
    c.textContent = text;
    if (value !== undefined && value !== null) c.dataset.value = value;
    tr.appendChild(c);
    return c;
  }

  // Header cells: [caption key, unit or "", numeric?].
  function head(table, cols) {
    table.replaceChildren();
    const thead = document.createElement("thead");
    const tr = document.createElement("tr");
    for (const [key, unit, numeric] of cols) {
      const th = el("th", numeric ? "n" : "", t(key));
      if (unit) th.appendChild(el("span", "unit", unit));
      tr.appendChild(th);
    }
    thead.appendChild(tr);
    table.appendChild(thead);
    const body = document.createElement("tbody");
    table.appendChild(body);
    return body;
  }

  const wait = () => new Promise((r) => setTimeout(r, 0));

  // The first kRows items now; the rest, in chunks, when asked for.
  function rows(body, items, build, more, gen) {
    const fill = (from, to) => {
      const f = document.createDocumentFragment();
      for (let i = from; i < to; i++) f.appendChild(build(items[i], i));
      body.appendChild(f);
    };
    fill(0, Math.min(kRows, items.length));
    more.replaceChildren();
    if (items.length <= kRows) return;
    const note = el("span", "muted", t("report_shown_of").replace("{shown}", kRows).replace("{total}", items.length));
    const all = el("button", "", t("report_show_all"));
    all.type = "button";
    all.addEventListener("click", async () => {
      all.disabled = true;
      for (let i = kRows; i < items.length; i += kChunk) {
        if (gen !== generation) return;
        fill(i, Math.min(items.length, i + kChunk));
        await wait();
      }
      more.replaceChildren();
    });
    more.append(note, all);
  }

  function journalLink(id) {
    if (typeof id !== "string") return document.createTextNode("");
    const a = el("a", "", id);
    a.href = root + "orders/" + encodeURIComponent(id) + "/journal/csv";
    a.title = t("report_journal_link");
    a.setAttribute("download", "");
    return a;
  }

  const recipeText = (number, name) => [number, name].filter((x) => x).join(" ");
  // In the long tables a recipe is its number (the recipes table names it).
  function recipeCell(tr, number, name) {
    const c = td(tr, number || name || "");
    if (number && name) c.title = name;
    return c;
  }
  // Times within a one-day report need no date.
  function whenText(tsec) {
    if (data.from === data.to && !data.from_time && !data.to_time && typeof tsec === "number") {
      const p = prague(tsec);
      return p.hour + ":" + p.minute;
    }
    return momentText(tsec);
  }
  const classText = (type) => (type ? t("class_" + type) : "");

  function renderHead() {
    const p = data;
    let text;
    if (p.from_time || p.to_time) text = momentText(p.start) + " – " + momentText(p.end);
    else if (p.from === p.to) text = dateText(p.from);
    else text = dateText(p.from) + " – " + dateText(p.to);
    $("period-text").textContent = text;
    $("made-text").textContent = momentText(Date.now() / 1000, true);
    document.title = t("report_title") + " " + text;
  }

  function renderTotals() {
    const box = $("totals");
    box.replaceChildren();
    const add = (key, value, text, cls) => {
      const d = el("div", cls || "");
      d.dataset.key = key;
      d.append(el("dt", "", t(key)));
      const dd = el("dd", "", text);
      dd.dataset.value = value;
      d.append(dd);
      box.append(d);
    };
    add("report_batches", data.batches, fmt(data.batches, 0));
    add("report_volume", data.volume, fmt(data.volume, 2) + " m³");
    add("report_orders_count", data.orders, fmt(data.orders, 0));
    // Marked only when some batch was out: a red "± 0" would alarm for nothing.
    add("report_out_count", data.batches_out_of_tolerance, fmt(data.batches_out_of_tolerance, 0),
        data.batches_out_of_tolerance ? "out" : "");
    if (data.tolerance_sets.length)
      add("report_tolerance_set", data.tolerance_sets.join(", "), data.tolerance_sets.join(", "));
    $("empty").hidden = data.batches > 0;
  }

  function renderRecipes() {
    const body = head($("t-recipes"), [["report_recipe", ""], ["report_recipe_name", ""],
      ["report_orders_count", "", true], ["report_batches", "", true], ["report_volume", "m³", true]]);
    for (const r of data.recipes) {
      const tr = document.createElement("tr");
      td(tr, r.recipe_number ?? "");
      td(tr, r.recipe_name ?? "");
      td(tr, fmt(r.orders, 0), "n", r.orders);
      td(tr, fmt(r.batches, 0), "n", r.batches);
      td(tr, fmt(r.volume, 2), "n", r.volume);
      body.appendChild(tr);
    }
    const tr = el("tr", "total");
    td(tr, t("report_total"));
    td(tr, "");
    td(tr, fmt(data.orders, 0), "n", data.orders);
    td(tr, fmt(data.batches, 0), "n", data.batches);
    td(tr, fmt(data.volume, 2), "n", data.volume);
    body.appendChild(tr);
  }

  function renderMaterials() {
    const body = head($("t-materials"), [["report_material", ""], ["report_class", ""], ["report_silo", "", true],
      ["report_requested_kg", "kg", true], ["report_dosed_kg", "kg", true], ["report_difference_kg", "kg", true],
      ["report_difference_pct", "%", true], ["report_incomplete", "", true]]);
    for (const m of data.materials) {
      const tr = document.createElement("tr");
      tr.dataset.name = m.name;
      td(tr, m.name);
      td(tr, classText(m.type));
      td(tr, m.silo ?? "", "n");
      td(tr, fmt(m.requested, 1), "n", m.requested);
      td(tr, fmt(m.dosed, 1), "n", m.dosed);
      td(tr, signed(m.difference, 1), "n", m.difference);
      td(tr, m.difference_pct === null ? "–" : signed(m.difference_pct, 2), "n", m.difference_pct);
      const c = td(tr, m.incomplete ? fmt(m.incomplete, 0) : "", "n" + (m.incomplete ? " incomplete" : ""), m.incomplete);
      if (m.incomplete) c.title = t("report_incomplete_hint");
      body.appendChild(tr);
    }
  }

  function renderOut() {
    const items = [];
    for (const b of data.out_of_tolerance)
      b.materials.forEach((m, i) => items.push({b, m, first: i === 0}));
    $("none-out").hidden = items.length > 0 || data.batches === 0;
    $("t-out").hidden = items.length === 0;
    const body = head($("t-out"), [["report_when", ""], ["report_order", ""], ["report_sequence", "", true],
      ["report_recipe", ""], ["report_material", ""], ["report_class", ""], ["report_silo", "", true],
      ["report_requested_kg", "kg", true], ["report_dosed_kg", "kg", true], ["report_deviation_kg", "kg", true],
      ["report_deviation_pct", "%", true], ["report_tolerance_pct", "± %", true]]);
    rows(body, items, ({b, m, first}) => {
      const tr = el("tr", first ? "batch-first" : "");
      td(tr, first ? whenText(b.t) : "", "when");
      const o = td(tr, "");
      if (first) o.appendChild(journalLink(b.order_id));
      td(tr, first ? String(b.sequence ?? "") : "", "n");
      if (first) recipeCell(tr, b.recipe_number, b.recipe_name);
      else td(tr, "");
      td(tr, m.name ?? m.key);
      td(tr, classText(m.type));
      td(tr, m.silo ?? "", "n");
      td(tr, fmt(m.requested, 1), "n", m.requested);
      td(tr, fmt(m.dosed, 1), "n", m.dosed);
      td(tr, signed(m.deviation_kg, 1), "n dev out", m.deviation_kg);
      td(tr, signed(m.deviation_pct, 2), "n dev out", m.deviation_pct);
      td(tr, fmt(m.tolerance_pct, 1), "n", m.tolerance_pct);
      return tr;
    }, $("more-out"), generation);
  }

  function renderOrders() {
    const body = head($("t-orders"), [["report_order", ""], ["report_order_number", ""], ["report_recipe", ""],
      ["report_batches", "", true], ["report_volume", "m³", true], ["report_out_count", "", true],
      ["report_first", ""], ["report_last", ""]]);
    rows(body, data.order_list, (o) => {
      const tr = document.createElement("tr");
      td(tr, "").appendChild(journalLink(o.order_id));
      td(tr, o.order_number ?? "");
      recipeCell(tr, o.recipe_number, o.recipe_name);
      td(tr, fmt(o.batches, 0), "n", o.batches);
      td(tr, fmt(o.volume, 2), "n", o.volume);
      td(tr, o.batches_out_of_tolerance ? "± " + fmt(o.batches_out_of_tolerance, 0) : "", "n", o.batches_out_of_tolerance);
      td(tr, whenText(o.first_t), "when");
      td(tr, whenText(o.last_t), "when");
      return tr;
    }, $("more-orders"), generation);
  }

  // ---- charts --------------------------------------------------------------------

  function destroyCharts() {
    for (const c of charts) c.destroy();
    charts = [];
    tip.hidden = true;
    $("dev-charts").replaceChildren();
    $("cons-charts").replaceChildren();
  }

  // Ticks on whole Prague hours or days, whatever the period's length.
  function timeAxis(min, max) {
    const steps = [900, 1800, 3600, 7200, 10800, 21600, 43200, kDay, 2 * kDay, 7 * kDay, 14 * kDay, 28 * kDay];
    const step = steps.find((s) => (max - min) / s <= 9) || steps.at(-1);
    const off = offsetOf(min);
    const long = max - min > 2 * kDay;
    return {
      type: "linear", min, max,
      afterBuildTicks: (axis) => {
        const ticks = [];
        for (let v = Math.ceil((min + off) / step) * step - off; v <= max; v += step) ticks.push({value: v});
        axis.ticks = ticks;
      },
      ticks: {autoSkip: false, maxRotation: 0, callback: (v) => {
        const p = prague(v);
        return long ? `${+p.day}.${+p.month}.` : `${p.hour}:${p.minute}`;
      }},
      grid: {color: "rgba(0,0,0,0.07)"},
    };
  }

  // A chart's frame: its title, the canvas and a legend in HTML (each
  // series by its shape, its colour and its name), which is lighter to draw
  // than the library's and prints as sharp text.
  function chartBox(parent, title, legend) {
    const box = el("div", "chart-box");
    box.appendChild(el("h3", "", title));
    const canvas = document.createElement("canvas");
    canvas.width = 640;
    canvas.height = 230;
    canvas.setAttribute("role", "img");
    canvas.setAttribute("aria-label", title);
    box.appendChild(canvas);
    const list = el("p", "legend");
    for (const item of legend) {
      const span = el("span", "item");
      const sign = el("span", "sign", kShapeSigns[item.shape] || "●");
      sign.style.color = item.colour;
      span.append(sign, " " + item.text);
      list.append(span);
    }
    box.appendChild(list);
    parent.appendChild(box);
    return canvas;
  }

  // ---- the batches' points -------------------------------------------------------
  // A month puts some ten thousand batches into a chart. As Chart.js points
  // each would be an element to update and a path to fill, 30 to 170 ms a
  // chart; instead each series is laid pixel by pixel into a coverage mask
  // from a stamp of its point's shape (drawn once by Chart.js's own
  // drawPoint, so the points look as the library draws them) and put on the
  // canvas in one drawImage. A point moves by at most half a device pixel
  // and none is left out. The axes, the tolerance band and the target stay
  // Chart.js's, drawn over the points so that they are never hidden.

  const tip = el("div", "chart-tip");
  tip.hidden = true;
  tip.setAttribute("role", "tooltip");
  document.body.appendChild(tip);

  // The device pixels a point's shape covers around the pixel of its centre
  // (offsets and alphas), at a device pixel ratio.
  const stamps = new Map();
  function stampOf(style, ratio) {
    const key = `${style.shape} ${style.radius} ${style.border} ${ratio}`;
    if (stamps.has(key)) return stamps.get(key);
    const reach = Math.ceil((style.radius + style.border) * ratio) + 1, size = 2 * reach + 1;
    const canvas = document.createElement("canvas");
    canvas.width = canvas.height = size;
    const g = canvas.getContext("2d", {willReadFrequently: true});
    g.setTransform(ratio, 0, 0, ratio, 0, 0);
    g.fillStyle = g.strokeStyle = "#000";
    g.lineWidth = style.border;
    Chart.helpers.drawPoint(g, {pointStyle: style.shape, radius: style.radius, borderWidth: style.border, rotation: 0},
                            (reach + 0.5) / ratio, (reach + 0.5) / ratio);
    const px = g.getImageData(0, 0, size, size).data;
    const dx = [], dy = [], alpha = [];
    for (let y = 0; y < size; y++)
      for (let x = 0; x < size; x++)
        if (px[(y * size + x) * 4 + 3]) {
          dx.push(x - reach);
          dy.push(y - reach);
          alpha.push(px[(y * size + x) * 4 + 3]);
        }
    const stamp = {reach, dx: Int32Array.from(dx), dy: Int32Array.from(dy), alpha: Uint8Array.from(alpha)};
    stamps.set(key, stamp);
    return stamp;
  }

  const layerCanvas = document.createElement("canvas");

  // Puts `cloud` (its values in x and y) on the chart's canvas; keeps each
  // point's position in CSS pixels for the tooltip.
  function drawCloud(chart, cloud) {
    const ratio = chart.currentDevicePixelRatio, area = chart.chartArea;
    const sx = chart.scales.x, sy = chart.scales.y;
    const stamp = stampOf(cloud.style, ratio), r = stamp.reach;
    // The layer: the chart's area and a point's reach around it.
    const left = Math.max(0, Math.floor(area.left * ratio) - r), top = Math.max(0, Math.floor(area.top * ratio) - r);
    const w = Math.min(chart.canvas.width, Math.ceil(area.right * ratio) + r + 1) - left;
    const h = Math.min(chart.canvas.height, Math.ceil(area.bottom * ratio) + r + 1) - top;
    if (w <= 0 || h <= 0) return;
    const mask = new Uint8Array(w * h);
    const {dx, dy, alpha} = stamp, d = Int32Array.from(dx, (x, k) => dy[k] * w + x);
    const n = cloud.x.length;
    cloud.px = new Float32Array(n);
    cloud.py = new Float32Array(n);
    for (let i = 0; i < n; i++) {
      const X = sx.getPixelForValue(cloud.x[i]), Y = sy.getPixelForValue(cloud.y[i]);
      cloud.px[i] = X;
      cloud.py[i] = Y;
      const x = Math.floor(X * ratio) - left, y = Math.floor(Y * ratio) - top;
      if (!(x >= -r && y >= -r && x < w + r && y < h + r)) continue;
      const at = y * w + x;
      // Each pixel as the canvas lays one shape over another ("source-over").
      if (x >= r && y >= r && x < w - r && y < h - r) {
        for (let k = 0; k < d.length; k++) {
          const j = at + d[k];
          mask[j] = 255 - (((255 - alpha[k]) * (255 - mask[j]) + 127) / 255 | 0);
        }
      } else {  // near the layer's edge: pixel by pixel within it
        for (let k = 0; k < d.length; k++) {
          const u = x + dx[k], v = y + dy[k];
          if (u < 0 || v < 0 || u >= w || v >= h) continue;
          const j = at + d[k];
          mask[j] = 255 - (((255 - alpha[k]) * (255 - mask[j]) + 127) / 255 | 0);
        }
      }
    }
    const layer = new ImageData(w, h), p = layer.data;
    const [cr, cg, cb] = cloud.rgb;
    for (let j = 0, q = 0; j < mask.length; j++, q += 4)
      if (mask[j]) {
        p[q] = cr;
        p[q + 1] = cg;
        p[q + 2] = cb;
        p[q + 3] = mask[j];
      }
    if (layerCanvas.width < w) layerCanvas.width = w;
    if (layerCanvas.height < h) layerCanvas.height = h;
    const g = layerCanvas.getContext("2d");
    g.putImageData(layer, 0, 0);
    const ctx = chart.ctx;
    ctx.save();
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.drawImage(layerCanvas, 0, 0, w, h, left, top, w, h);
    ctx.restore();
  }

  // The points of a cloud as they are gathered: times, values and batches.
  const points = () => ({x: [], y: [], b: []});
  function put(p, x, y, b) {
    p.x.push(x);
    p.y.push(y);
    p.b.push(b);
  }

  // A cloud of batches: its points, their shape and colour, and their tooltip.
  function cloudOf(p, style, colour, label) {
    return {x: Float64Array.from(p.x), y: Float64Array.from(p.y), b: Int32Array.from(p.b), style, label,
            rgb: [1, 3, 5].map((k) => parseInt(colour.slice(k, k + 2), 16))};
  }

  // The value range of the clouds, for the y axis (Chart.js sees no points).
  function cloudRange(clouds) {
    let min = Infinity, max = -Infinity;
    for (const c of clouds)
      for (const y of c.y) {
        if (y < min) min = y;
        if (y > max) max = y;
      }
    return min <= max ? {suggestedMin: min, suggestedMax: max} : {};
  }

  // The batch under the pointer: the nearest point within its shape's reach.
  function hit(chart, event) {
    const rect = chart.canvas.getBoundingClientRect();
    if (!rect.width) return null;
    const x = (event.clientX - rect.left) * chart.width / rect.width;
    const y = (event.clientY - rect.top) * chart.height / rect.height;
    let best = null, bestD = Infinity;
    for (const cloud of chart.$clouds || []) {
      if (!cloud.px) continue;
      const reach = (cloud.style.radius + cloud.style.border + 3) ** 2;
      for (let i = 0; i < cloud.px.length; i++) {
        const dd = (cloud.px[i] - x) ** 2 + (cloud.py[i] - y) ** 2;
        if (dd <= reach && dd <= bestD) {  // the later cloud lies on top
          best = {cloud, i};
          bestD = dd;
        }
      }
    }
    return best;
  }

  function showTip(chart, event) {
    const h = hit(chart, event);
    if (!h) {
      tip.hidden = true;
      return;
    }
    tip.textContent = h.cloud.label(h.cloud.b[h.i], h.cloud.y[h.i]);
    tip.hidden = false;
    const x = Math.min(event.clientX + 12, document.documentElement.clientWidth - tip.offsetWidth - 4);
    tip.style.left = Math.max(4, x) + "px";
    tip.style.top = Math.max(4, event.clientY - tip.offsetHeight - 10) + "px";
  }

  // A chart of the period: `datasets` are Chart.js's, `clouds` the batches'
  // points beneath them, each over the one before it.
  function chartOf(canvas, datasets, clouds, yTitle, start, end) {
    const plugin = {id: "clouds", beforeInit: (c) => { c.$clouds = clouds; },
                    beforeDatasetsDraw: (c) => { for (const cloud of clouds) drawCloud(c, cloud); }};
    return new Chart(canvas, {
      type: "scatter", data: {datasets}, plugins: [plugin],
      options: {
        responsive: false, animation: false, parsing: false, normalized: true,
        devicePixelRatio: printing ? kPrintRatio : screenRatio(),
        events: [],
        plugins: {legend: {display: false}, tooltip: {enabled: false}},
        scales: {x: timeAxis(start, end), y: {title: {display: true, text: yTitle}, grid: {color: "rgba(0,0,0,0.07)"},
                                              ...cloudRange(clouds)}},
      },
    });
  }

  function newChart(canvas, datasets, clouds, yTitle) {
    const chart = chartOf(canvas, datasets, clouds, yTitle, data.start, data.end);
    canvas.addEventListener("pointermove", (e) => showTip(chart, e));
    canvas.addEventListener("pointerdown", (e) => showTip(chart, e));
    canvas.addEventListener("pointerleave", () => { tip.hidden = true; });
    charts.push(chart);
  }

  // The library's first chart costs a hundred ms and more beyond the next
  // ones (its code compiled on first use). A small chart of the same kinds,
  // drawn out of view while the summary is on its way, takes that out of the
  // wait for the report's charts.
  let warmed = null;  // how long it took, in ms
  function warmUp() {
    if (warmed !== null || typeof Chart === "undefined") return;
    const t0 = performance.now();
    const box = el("div", "chart-warm-up");
    const canvas = document.createElement("canvas");
    canvas.width = 200;
    canvas.height = 100;
    box.appendChild(canvas);
    document.body.appendChild(box);
    const few = {x: [0, 1800, 3600], y: [-2, 0, 2], b: [0, 0, 0]};
    const line = (y, more) => ({data: [{x: 0, y}, {x: 3600, y}], showLine: true, pointRadius: 0, borderWidth: 1,
                                borderColor: kBandLine, borderDash: [5, 3], ...more});
    const chart = chartOf(canvas, [line(3, {backgroundColor: kBand, fill: "+1"}), line(-3, {fill: false}),
                                   line(1, {stepped: "before"})],
                          [cloudOf(few, {shape: "circle", radius: 2, border: 0}, kWithin, null),
                           cloudOf(few, {shape: "crossRot", radius: 5, border: 2}, kOut, null)], "%", 0, 3600);
    chart.destroy();
    box.remove();
    warmed = performance.now() - t0;
  }

  function batchName(b) {
    const S = data.series, o = data.order_list[S.order[b]];
    return (o && o.order_id ? o.order_id : "?") + "/" + (S.sequence[b] ?? "?") + " " + momentText(S.t[b]);
  }

  function deviationChart(series) {
    const S = data.series;
    const within = points(), out = points(), band = [];
    let tol = null;
    for (let i = 0; i < series.batch.length; i++) {
      const b = series.batch[i], x = S.t[b];
      if (typeof x !== "number") continue;
      const y = series.deviation_pct[i];
      if (typeof y === "number") put(series.out[i] ? out : within, x, y, b);
      const tl = series.tolerance_pct[i];
      if (typeof tl === "number" && tl !== tol) { band.push({x, tol: tl}); tol = tl; }
    }
    const tols = [...new Set(band.map((s) => s.tol))];
    const tolText = tols.length ? " (± " + tols.map((x) => fmt(x, 1)).join(" / ") + " %)" : "";
    const canvas = chartBox($("dev-charts"), classText(series.type) + tolText, [
      {shape: "line", colour: kBandLine, text: t("report_tolerance_band") + tolText},
      {shape: "circle", colour: kWithin, text: t("report_within") + " (" + fmt(within.x.length, 0) + ")"},
      {shape: "crossRot", colour: kOut, text: t("report_out") + " (" + fmt(out.x.length, 0) + ")"},
    ]);
    canvas.closest(".chart-box").dataset.type = series.type;
    canvas.closest(".chart-box").dataset.points = within.x.length + out.x.length;
    return () => {
      // The band as steps: each tolerance from where it began to the next one.
      const upper = [], lower = [];
      band.forEach((s, k) => {
        const x0 = k === 0 ? data.start : s.x, x1 = k + 1 < band.length ? band[k + 1].x : data.end;
        upper.push({x: x0, y: s.tol}, {x: x1, y: s.tol});
        lower.push({x: x0, y: -s.tol}, {x: x1, y: -s.tol});
      });
      const datasets = [
        {data: upper, showLine: true, pointRadius: 0, borderWidth: 1, borderColor: kBandLine, borderDash: [5, 3],
         backgroundColor: kBand, fill: "+1"},
        {data: lower, showLine: true, pointRadius: 0, borderWidth: 1, borderColor: kBandLine, borderDash: [5, 3],
         fill: false},
      ];
      const label = (b, y) => batchName(b) + ": " + signed(y, 2) + " %";
      // The crosses out of tolerance lie over the points within.
      newChart(canvas, datasets, [
        cloudOf(within, {shape: "circle", radius: 2, border: 0}, kWithin, label),
        cloudOf(out, {shape: "crossRot", radius: 5, border: 2}, kOut, label),
      ], "%");
    };
  }

  function consistencyCharts() {
    const S = data.series;
    // Per recipe, its batches' consistency per volume (to the litre) and
    // the targets; in one pass over the batches.
    const recipes = data.recipes.map(() => ({groups: new Map(), target: []}));
    for (let b = 0; b < S.t.length; b++) {
      const r = recipes[S.recipe[b]], x = S.t[b];
      if (!r || typeof x !== "number") continue;
      if (typeof S.consistency[b] === "number") {
        const v = typeof S.volume[b] === "number" ? S.volume[b] : null;
        const key = v === null ? null : Math.round(v * 1000);
        if (!r.groups.has(key)) r.groups.set(key, {volume: v, points: points()});
        put(r.groups.get(key).points, x, S.consistency[b], b);
      }
      if (typeof S.consistency_target[b] === "number") r.target.push({x, y: S.consistency_target[b]});
    }
    const jobs = [];
    data.recipes.forEach((r, ri) => {
      const {groups, target} = recipes[ri];
      if (!groups.size) return;
      const clouds = [], legend = [];
      const label = (b, y) => batchName(b) + ", " + fmt(S.volume[b], 2) + " m³: " + fmt(y, 1);
      [...groups.values()].sort((a, b) => (a.volume ?? -1) - (b.volume ?? -1)).forEach((g, k) => {
        const shape = kShapes[k % kShapes.length], colour = kColours[k % kColours.length];
        const text = (g.volume === null ? "?" : fmt(g.volume, 2)) + " m³";
        clouds.push(cloudOf(g.points, {shape, radius: 3.5, border: 1}, colour, label));
        legend.push({shape, colour, text: text + " (" + fmt(g.points.x.length, 0) + ")"});
      });
      clouds.reverse();  // the smaller volumes, listed first, lie on top
      if (target.length) legend.push({shape: "line", colour: "#212121", text: t("report_target")});
      const canvas = chartBox($("cons-charts"), recipeText(r.recipe_number, r.recipe_name), legend);
      canvas.closest(".chart-box").dataset.recipe = ri;
      jobs.push(() => {
        // The target as steps: only where it changes, and where it ends.
        target.sort((a, b) => a.x - b.x);
        const steps = target.filter((p, i) => i === 0 || i === target.length - 1 || p.y !== target[i - 1].y);
        const datasets = steps.length ? [{data: steps, showLine: true, stepped: "before", pointRadius: 0,
          borderWidth: 2, borderColor: "#212121", borderDash: [8, 4], fill: false}] : [];
        newChart(canvas, datasets, clouds, t("consistency_short"));
      });
    });
    $("no-consistency").hidden = jobs.length > 0 || data.batches === 0;
    return jobs;
  }

  // Every chart's frame at once (the page is laid out once), then the
  // charts, each in a task of its own so the page answers between them.
  async function drawCharts(gen) {
    const jobs = data.series.deviation.map((s) => deviationChart(s));
    jobs.push(...consistencyCharts());
    for (const job of jobs) {
      await wait();
      if (gen !== generation) return;
      job();
    }
  }

  // ---- the page ------------------------------------------------------------------

  async function render(gen) {
    destroyCharts();
    $("loading").hidden = true;
    $("report-body").hidden = false;
    renderHead();
    renderTotals();
    renderRecipes();
    renderMaterials();
    for (const s of document.querySelectorAll(".block.charts")) s.hidden = data.batches === 0;
    for (const id of ["t-out", "t-orders", "more-out", "more-orders"]) $(id).replaceChildren();
    document.body.dataset.state = "charts";
    // The charts first: the long tables below them are out of view.
    const t0 = performance.now();
    await drawCharts(gen);
    if (gen !== generation) return;
    window.reportTimings.charts = performance.now() - t0;
    window.reportTimings.chartCount = charts.length;
    // Each long table in a task of its own.
    for (const part of [renderOut, renderOrders]) {
      await wait();
      if (gen !== generation) return;
      part();
    }
    document.body.dataset.state = "ready";
  }

  form.addEventListener("submit", (e) => { e.preventDefault(); load(); });
  for (const b of form.querySelectorAll(".segmented button"))
    b.addEventListener("click", () => {
      setMode(b.dataset.mode);
      if (mode === "range" && !$("p-to").value) $("p-to").value = $("p-from").value;
    });
  $("print").addEventListener("click", () => window.print());
  const setRatio = (r) => {
    for (const c of charts) {
      c.options.devicePixelRatio = r;
      c.resize();
    }
  };
  window.addEventListener("beforeprint", () => { printing = true; setRatio(kPrintRatio); });
  window.addEventListener("afterprint", () => { printing = false; setRatio(screenRatio()); });
  Dunra.bindLangButton($("lang"));
  Dunra.onLang(() => { setMode(mode); if (data) render(++generation); });
  Dunra.watchHealth(root, $("health-banner"));
  fromUrl();
  Dunra.loadCaptions(root).then(() => { setMode(mode); load(); });
})();

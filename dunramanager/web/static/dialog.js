// The order dialog: shows one order's fill data, lets the operator edit the
// values that go into it, recomputes through the fill-data route after every
// change (debounced; stale answers are dropped) and sends the decision. The
// shell hides the dialog when the title becomes the result digit; inside a
// desk page (an iframe) the parent page is told by a message as well.
"use strict";

function startDialog() {
  const {t, num, message, el} = Dunra;
  const id = document.body.dataset.id;  // from an escaped attribute, never script text
  const root = document.body.dataset.root;
  const base = root + "orders/" + encodeURIComponent(id);
  const kDebounceMs = 250;

  let fill = null;           // the latest fill data
  const edits = {};          // what the operator changed, sent with every recompute
  let seq = 0;               // number of the newest recompute request
  let pending = null;        // promise of the recompute in flight or waiting
  let timer = null;
  let queryRefused = false;  // a server that refuses QUERY gets GET (without the edits)
  let busy = false;          // a decision is being sent
  let finished = false;      // a decision was taken: a second tap sends nothing

  const $ = (s) => document.getElementById(s);

  // Fill-data request: QUERY carries the edits; GET when QUERY is refused.
  async function fetchFill(body) {
    if (!queryRefused) {
      try {
        const r = await fetch(base + "/get_fill_data", {
          method: "QUERY", headers: {"Content-Type": "application/json"},
          body: JSON.stringify(body), cache: "no-store"});
        if (r.status !== 405 && r.status !== 501) return r;
      } catch (e) { /* network failure or a method the client refuses: try GET */ }
      queryRefused = true;
      $("query-note").hidden = false;
    }
    return fetch(base + "/get_fill_data", {cache: "no-store"});
  }

  function recompute() {
    const mine = ++seq;
    const body = {...edits};
    pending = (async () => {
      let data = null, error = "";
      try {
        const r = await fetchFill(body);
        if (r.ok) data = await r.json(); else error = "HTTP " + r.status;
      } catch (e) { error = String(e && e.message || e); }
      if (mine !== seq) return;           // a newer request has been made
      if (data && Object.keys(data).length) { fill = data; $("fill-error").hidden = true; }
      else {
        fill = null;
        $("fill-error").hidden = false;
        $("fill-error").textContent = t("fill_data_failed") + (error ? " (" + error + ")" : "");
      }
      document.body.classList.remove("recomputing");
      render();
    })();
    return pending;
  }

  function schedule() {
    document.body.classList.add("recomputing");
    clearTimeout(timer);
    seq++;                                 // any answer in flight is now stale
    pending = new Promise((resolve) => {
      timer = setTimeout(() => { recompute().then(resolve); }, kDebounceMs);
    });
  }

  function edit(key, value) {
    edits[key] = value;
    schedule();
  }

  // Decimal input in either notation; null when empty, NaN when not a number.
  function parseNum(text) {
    const s = String(text).trim().replace(",", ".");
    if (s === "") return null;
    return /^[-+]?(\d+\.?\d*|\.\d+)$/.test(s) ? Number(s) : NaN;
  }

  function bindNumber(key, inputId, allowNull) {
    const input = $(inputId);
    input.addEventListener("input", () => {
      const v = parseNum(input.value);
      const bad = Number.isNaN(v) || (v === null && !allowNull);
      input.classList.toggle("invalid", bad);
      if (!bad) edit(key, v);
    });
  }

  function setField(inputId, key, value, digits) {
    const input = $(inputId);
    if (key in edits || document.activeElement === input) return;  // the operator's text stays
    input.value = typeof value === "number" ? num(value, digits) : "";
    input.classList.remove("invalid");
  }

  function cell(tr, text, cls) {
    const td = el("td", cls, text);
    tr.append(td);
    return td;
  }

  function unitText(mode) {
    return t(mode === "batch" ? "unit_kg_batch" : mode === "order" ? "unit_kg_order" : "unit_kg_m3");
  }

  function renderTables() {
    const dry = $("dry-body"), wat = $("water-body");
    dry.replaceChildren();
    wat.replaceChildren();
    const L = Dunra.localNumbers;
    for (const r of fill.table_rows || []) {
      const tr = el("tr");
      tr.style.background = r.bck || "";
      cell(tr, r.letter || "", "c");
      cell(tr, r.silo ?? "", "c");
      cell(tr, r.name || "");
      cell(tr, L(r.moisture_str), "n");
      cell(tr, L(r.weight_dry_str), "n");
      cell(tr, L(r.weight_str), "n strong");
      dry.append(tr);
    }
    const banned = new Set(fill.banned_waters || []);
    for (const r of fill.table_rows_waters || []) {
      const tr = el("tr");
      tr.style.background = r.bck || "";
      if (r._type === "Water") {
        const td = cell(tr, "", "c");
        const box = document.createElement("input");
        box.type = "checkbox";
        box.checked = r.is_banned === true || banned.has(r.name);
        box.title = t("banned_water");
        box.dataset.water = r.name;
        box.addEventListener("change", () => {
          const now = new Set(fill.banned_waters || []);
          if (box.checked) now.add(r.name); else now.delete(r.name);
          edit("banned_waters", [...now]);
        });
        const ban = el("label", "ban");      // the whole cell is the touch target
        ban.append(box);
        td.append(ban);
        if (box.checked) tr.classList.add("banned");
        cell(tr, r.letter || "", "c");
        cell(tr, r.silo ?? "", "c");
        cell(tr, r.name || "");
        cell(tr, L(r.weight_orig_str), "n");
        cell(tr, r.temp_str ? L(r.temp_str) + " °C" : "", "n");
        cell(tr, L(r.density_cur_str), "n");
        cell(tr, L(r.weight_str), "n strong");
      } else {
        tr.classList.add("total");
        cell(tr, "");
        cell(tr, "");
        cell(tr, "");
        cell(tr, t("total"));
        cell(tr, "");
        cell(tr, r.temp_str ? L(r.temp_str) + " °C" : "", "n");
        cell(tr, "");
        cell(tr, L(r.weight_str), "n strong");
      }
      wat.append(tr);
    }
    for (const u of document.querySelectorAll(".unit-weight")) u.textContent = unitText(fill.display_mode);
  }

  function renderSummary() {
    const L = Dunra.localNumbers;
    const u = unitText(fill.display_mode);
    const rows = [
      ["water_in_aggregates", fill.more_data_water_in_aggregates_mult_str, u],
      ["water_in_admixtures", fill.more_data_water_in_admixtures_mult_str, u],
      ["flush_water", fill.flush_water_disp_str, u],
      ["batch_water", fill.more_data_batch_water_mult_str, u],
      ["solids_corrected", fill.more_data_solids_corrected_mult_str, u],
      ["water_final_solids", fill.water_final_solids_str, "kg"],
      ["wc_ratio", fill.more_data_water_to_cement_ratio_str, ""],
      ["k_ratio", fill.k_ratio_str, ""],
      ["volume_weight", fill.volume_weight_str, "kg/m³"],
    ];
    const box = $("summary");
    box.replaceChildren();
    for (const [key, value, unit] of rows) {
      const dt = el("dt", "", t(key));
      const dd = el("dd", "", value ? L(value) + (unit ? " " + unit : "") : "–");
      dd.dataset.key = key;
      box.append(dt, dd);
    }
  }

  function renderMessages() {
    const p = $("problems"), w = $("warnings");
    p.replaceChildren(...(fill.problems || []).map((x) => el("li", "problem", message(x))));
    w.replaceChildren(...(fill.warnings || []).map((x) => el("li", "warning", message(x))));
    $("problems-box").hidden = !(fill.problems || []).length;
    $("warnings-box").hidden = !(fill.warnings || []).length;
    $("no-messages").hidden = !!((fill.problems || []).length || (fill.warnings || []).length);
  }

  function renderHead() {
    const o = fill.order || {}, r = fill.recipe || {};
    $("h-order").textContent = o.Number || id;
    $("h-vehicle").textContent = o.VehicleIdentificationNumber || "";
    $("h-site").textContent = [o.ConstructionSite, o.Place].filter(Boolean).join(" · ");
    $("h-recipe").textContent = [r.Number, r.Name].filter(Boolean).join(" – ");
    $("h-volume").textContent = Dunra.localNumbers(fill.order_volume_str || "") + " m³";
    $("h-comment").textContent = o.Comment || "";
    $("batches").textContent = Dunra.localNumbers(fill.batches_str || "");
    $("batch-volume").textContent = Dunra.localNumbers(fill.batch_volume_str || "");
    $("batch-next").textContent = typeof fill.batch_next === "number"
      ? t("batch_next") + " " + fill.batch_next : "";
  }

  function renderInputs() {
    setField("f-override", "batch_volume_limit_override", fill.batch_volume_limit_override, 2);
    setField("f-water", "water_correction", fill.water_correction, 0);
    setField("f-temp", "water_temperature", fill.water_temperature, 1);
    setField("f-moisture", "batch_moisture", fill.batch_moisture, 2);
    setField("f-solids", "solids_correction", fill.solids_correction, 2);
    $("f-uneven").checked = !!fill.uneven_batches;
    $("f-continuous").checked = !!fill.continuous_mode;
    // Batches already sent keep the split they were sized by.
    for (const f of ["f-override", "f-uneven", "f-continuous"]) $(f).disabled = !!fill.split_info;
    $("f-correction").value = fill.batch_correction || "";
    for (const b of document.querySelectorAll("#f-display button"))
      b.classList.toggle("on", b.dataset.mode === fill.display_mode);
  }

  function renderButtons() {
    const allowed = fill ? fill.enabled_buttons || [] : [];
    for (const name of ["produce", "return", "delete"]) $("b-" + name).hidden = !allowed.includes(name);
    $("b-save").hidden = !fill;
    const infos = [];
    if (fill && fill.split_info) infos.push(message(fill.split_info));
    if (fill && fill.produce_info) infos.push(message(fill.produce_info));
    if (fill && fill.delete_info) infos.push(message(fill.delete_info));
    $("button-info").textContent = infos.join(" · ");
  }

  function render() {
    renderButtons();
    document.body.classList.toggle("no-fill", !fill);
    if (!fill) return;
    renderHead();
    renderInputs();
    renderTables();
    renderSummary();
    renderMessages();
  }

  // The values sent with a decision: those in use in the latest fill data
  // (which already hold the operator's edits) and the batch split.
  function decisionValues() {
    const v = {};
    for (const key of ["batch_correction", "water_temperature", "batch_volume_limit_override",
                       "uneven_batches", "continuous_mode", "banned_waters", "display_mode",
                       "batch_moisture", "solids_correction", "batch_count", "batch_volume",
                       "batch_volume_last"])
      if (key in fill) v[key] = fill[key];
    if (typeof fill.water_correction === "number") v.water_correction = fill.water_correction;
    // An unset value the operator did not touch is left out rather than
    // stored as an empty recipe default.
    for (const key of ["batch_correction", "banned_waters", "batch_moisture", "solids_correction"])
      if (v[key] === null && !(key in edits)) delete v[key];
    return v;
  }

  function done(result) {
    finished = true;
    for (const b of document.querySelectorAll("button[data-result]")) b.disabled = true;
    document.title = String(result);
    if (window.parent !== window) window.parent.postMessage({dunraDialog: id, result}, "*");
  }

  async function decide(result) {
    if (busy || finished) return;
    busy = true;
    document.body.classList.add("sending");
    try {
      if (result !== 0) {
        // Decide on the values the operator sees: wait for every recompute.
        for (let p = null; p !== pending;) { p = pending; await p; }
        clearTimeout(timer);
        const name = {1: "produce", 2: "return", 3: "delete"}[result];
        if (!fill || (name && !(fill.enabled_buttons || []).includes(name))) { render(); return; }
        const r = await fetch(base + "/process_order_dialog_result/" + result, {
          method: "POST", headers: {"Content-Type": "application/json"},
          body: JSON.stringify(decisionValues())});
        if (!r.ok) throw new Error("HTTP " + r.status);
      }
      done(result);
    } catch (e) {
      $("fill-error").hidden = false;
      $("fill-error").textContent = t("send_failed") + " (" + (e.message || e) + ")";
    } finally {
      busy = false;
      document.body.classList.remove("sending");
    }
  }

  // Inputs.
  bindNumber("batch_volume_limit_override", "f-override", true);
  bindNumber("water_temperature", "f-temp", true);
  bindNumber("batch_moisture", "f-moisture", false);
  bindNumber("solids_correction", "f-solids", false);
  bindNumber("water_correction", "f-water", false);
  $("f-uneven").addEventListener("change", (e) => edit("uneven_batches", e.target.checked));
  $("f-continuous").addEventListener("change", (e) => edit("continuous_mode", e.target.checked));
  $("f-correction").addEventListener("change", (e) => { if (e.target.value) edit("batch_correction", e.target.value); });
  $("f-recycled").addEventListener("change", (e) => {
    if (e.target.value === "") delete edits.recycled_water_disabled;
    else edits.recycled_water_disabled = e.target.value === "1";
    schedule();
  });
  for (const b of document.querySelectorAll("#f-display button"))
    b.addEventListener("click", () => edit("display_mode", b.dataset.mode));
  for (const b of document.querySelectorAll("button[data-delta]"))
    b.addEventListener("click", () => {
      const now = "water_correction" in edits ? edits.water_correction
        : (fill && typeof fill.water_correction === "number" ? fill.water_correction : 0);
      const v = now + Number(b.dataset.delta);
      $("f-water").value = num(v, 0);
      $("f-water").classList.remove("invalid");
      edit("water_correction", v);
    });
  for (const b of document.querySelectorAll("button[data-result]"))
    b.addEventListener("click", () => decide(Number(b.dataset.result)));

  // The order's batches as the journal recorded them: one row per batch,
  // one column per material, the deviation from the request in percent;
  // values outside the batching tolerance are highlighted.
  let journal = [];
  async function loadJournal() {
    try {
      const r = await fetch(base + "/journal", {cache: "no-store"});
      if (r.ok) { journal = await r.json(); renderJournal(); }
    } catch (e) { /* the next poll tries again */ }
  }

  function renderJournal() {
    // A batch once: a first evidence delivered again is recorded again.
    const seen = new Set();
    const dosed = journal.filter((l) => l.kind === "dosed" && !seen.has(l.sequence) && seen.add(l.sequence));
    $("journal-box").hidden = dosed.length === 0;
    if (!dosed.length) return;
    $("journal-csv").href = base + "/journal/csv";
    const done = new Map();
    for (const l of journal) if (l.kind === "completed") done.set(l.sequence, l);
    const keys = [], names = new Map();
    for (const l of dosed)
      for (const m of l.materials || [])
        if (!names.has(m.key)) { keys.push(m.key); names.set(m.key, m.name || m.key); }
    const head = el("tr");
    head.append(el("th", "", t("batch")), el("th", "", t("time")));
    for (const k of keys) head.append(el("th", "n", names.get(k)));
    head.append(el("th", "n", t("consistency_short")));
    $("journal-head").replaceChildren(head);
    const body = $("journal-body");
    body.replaceChildren();
    for (const l of dosed) {
      const tr = el("tr");
      if (l.out_of_tolerance > 0) tr.classList.add("has-out");
      cell(tr, (l.sequence ?? "?") + "/" + (l.total ?? "?"), "c");
      cell(tr, l.time || "", "c");
      const byKey = new Map((l.materials || []).map((m) => [m.key, m]));
      for (const k of keys) {
        const m = byKey.get(k);
        if (!m) { cell(tr, "", "n"); continue; }
        const pct = typeof m.deviation_pct === "number"
          ? (m.deviation_pct > 0 ? "+" : "") + num(m.deviation_pct, 1) + " %" : "–";
        const td = cell(tr, pct, "n dev " + (m.verdict === "ok" ? "ok" : m.verdict === "out" ? "out" : "unknown"));
        td.title = t("requested") + " " + num(m.requested, 1) + " kg, " + t("dosed") + " " +
          num(m.dosed, 1) + " kg (" + (m.deviation_kg > 0 ? "+" : "") + num(m.deviation_kg, 1) +
          " kg), " + t("tolerance") + " ±" + num(m.tolerance_pct, 1) + " %" +
          (typeof m.correction === "number" && m.correction !== 0
            ? ", " + t("correction") + " " + num(m.correction, 1) + " kg" : "");
      }
      const c = done.get(l.sequence);
      cell(tr, c && typeof c.consistency === "number" ? num(c.consistency, 1) : "", "n");
      body.append(tr);
      if ((l.problems || []).length) {
        const note = el("tr", "problem-row");
        const td = cell(note, l.problems.join("; "));
        td.colSpan = keys.length + 3;
        body.append(note);
      }
    }
  }

  Dunra.onLang(() => { render(); renderJournal(); });
  recompute();
  loadJournal();
  setInterval(loadJournal, 15000);
}

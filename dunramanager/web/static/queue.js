// The live queue: one tile per order from the manager's stream, the plant's
// running state, water correction buttons, drag to reorder with a handle
// (pointer events, so touch and mouse alike) and a tap that selects an order.
// The page shows only what the stream says: after an action it waits for the
// manager's answer instead of guessing, and a broken stream greys the queue.
"use strict";

function startQueue(opts) {
  const root = opts.root;                // "./" on every page that shows a queue
  const list = document.getElementById("queue");
  const plantEl = document.getElementById("plant");
  const connEl = document.getElementById("conn");
  const {t, num, message, el} = Dunra;

  let live = false;
  let latest = null;          // last structure from the stream
  let drag = null;            // the drag in progress
  let selected = opts.selected || null;
  const openDetails = new Set();

  // A clear line under the bar while the queue is not live.
  const staleNote = el("div", "stale-note");
  list.before(staleNote);

  let everLive = false;       // before the first line the page is connecting, not stale

  function setLive(on) {
    live = on;
    everLive = everLive || on;
    const connecting = !on && !everLive;
    document.body.classList.toggle("stale", !on && !connecting);
    staleNote.hidden = on || connecting;
    staleNote.textContent = t("offline_hint");
    connEl.className = "conn " + (on ? "live" : connecting ? "connecting" : "offline");
    connEl.textContent = on ? "● " + t("live") : connecting ? "… " + t("connecting") : "✕ " + t("offline");
    for (const b of list.querySelectorAll("button")) b.disabled = !on;
  }

  function post(id, action) {
    return fetch(root + "orders/" + encodeURIComponent(id) + "/" + action, {method: "POST"})
      .catch(() => null);
  }

  function stateWord(state) {
    return t("state_" + (state || "waiting"));
  }

  function duration(s) {
    if (typeof s !== "number" || !isFinite(s)) return "";
    if (s < 60) return "< 1 min";
    const m = Math.round(s / 60);
    return m < 60 ? m + " min" : Math.floor(m / 60) + " h " + String(m % 60).padStart(2, "0") + " min";
  }

  function renderPlant(p) {
    p = p || {};
    plantEl.replaceChildren();
    const run = el("span", "plant-run");
    if (p.running === true) { run.classList.add("running"); run.textContent = "▶ " + t("plant_running"); }
    else if (p.running === false) { run.classList.add("stopped"); run.textContent = "■ " + t("plant_stopped"); }
    else { run.classList.add("unknown"); run.textContent = "? " + t("plant_unknown"); }
    plantEl.append(run);
    if (p.stop_after_batch === true) plantEl.append(el("span", "plant-sab", "⏸ " + t("stop_after_batch")));
  }

  function tile(order, index) {
    const li = el("li", "tile");
    li.dataset.id = order.id;
    li.dataset.state = order.state || "waiting";
    if (order.color) li.style.background = order.color;
    if (order.id === selected) li.classList.add("selected");
    const problems = order.problems || [], warnings = order.warnings || [];

    const top = el("div", "row top");
    if (order.movable) {
      const h = el("span", "handle", "⠿");
      h.title = t("drag_hint");
      h.addEventListener("pointerdown", (e) => startDrag(e, li, index));
      top.append(h);
    }
    top.append(el("span", "label", order.text || order.id));
    li.append(top);

    const mid = el("div", "row");
    mid.append(el("span", "recipe", order.recipe_name || order.recipe_number || ""));
    let vol = Dunra.localNumbers(order.order_volume_str || "");
    if (typeof order.batch_count === "number") vol += " · " + order.batch_count + "×";
    mid.append(el("span", "volume", vol));
    li.append(mid);

    const cons = [];
    if (order.consistency_target_str)
      cons.push(t("consistency_target") + " " + Dunra.localNumbers(order.consistency_target_str));
    const hist = (order.consistency_history || []).slice(-3)
      .map((c) => (typeof c === "number" ? num(c, 1) : "–"));
    if (hist.length) cons.push(t("consistency_last") + " " + hist.join("; "));
    if (cons.length) li.append(el("div", "row cons", cons.join(" · ")));

    const low = el("div", "row");
    low.append(el("span", "badge state-" + li.dataset.state, stateWord(order.state)));
    if (problems.length || warnings.length) {
      const m = el("button", "mark " + (problems.length ? "problem" : "warning"),
                   (problems.length ? "! " + problems.length : "") +
                   (problems.length && warnings.length ? " " : "") +
                   (warnings.length ? "⚠ " + warnings.length : ""));
      m.title = t("show_problems");
      m.addEventListener("click", (e) => {
        e.stopPropagation();
        if (openDetails.has(order.id)) openDetails.delete(order.id); else openDetails.add(order.id);
        render();
      });
      low.append(m);
    }
    const outBatches = order.batches_out_of_tolerance || [];
    if (outBatches.length) {
      const m = el("span", "mark tolerance", "± " + outBatches.length);
      m.title = t("out_of_tolerance_hint") + " " + outBatches.join(", ");
      low.append(m);
    }
    const left = duration(order.until_finished_s);
    low.append(el("span", "eta", left ? t("done_in") + " " + left : ""));
    li.append(low);

    if (openDetails.has(order.id)) {
      const d = el("ul", "details");
      for (const p of problems) d.append(el("li", "problem", message(p)));
      for (const w of warnings) d.append(el("li", "warning", message(w)));
      li.append(d);
    }

    if (order.state === "production" || order.state === "ready") {
      const w = el("div", "water");
      w.append(el("span", "water-caption", t("water_short")));
      for (const [label, action] of [["−10", "dec_ten_water_correction"], ["−1", "dec_water_correction"],
                                     ["+1", "inc_water_correction"], ["+10", "inc_ten_water_correction"]]) {
        const b = el("button", "wbtn", label);
        b.dataset.action = action;
        b.addEventListener("click", (e) => {
          e.stopPropagation();
          if (!live) return;
          b.classList.add("pending");
          // The label changes when the stream brings the manager's answer; a
          // refused request is marked on the button at once.
          post(order.id, action).then((r) => {
            if (r && r.ok) return;
            b.classList.remove("pending");
            b.classList.add("failed");
            b.title = t("action_failed");
          });
        });
        w.append(b);
      }
      li.append(w);
    }

    li.addEventListener("click", () => {
      if (!live || drag) return;
      // Only a page that shows the dialog beside the queue marks the choice;
      // in the shell the dialog is a window of its own.
      if (opts.markSelected) {
        selected = order.id;
        for (const x of list.children) x.classList.toggle("selected", x.dataset.id === selected);
      }
      opts.onSelect(order.id);
    });
    return li;
  }

  function render() {
    if (!latest || drag) return;
    renderPlant(latest.plant);
    const data = latest.data || [];
    list.replaceChildren(...data.map(tile));
    if (!data.length) list.append(el("li", "empty", t("queue_empty")));
    if (!live) for (const b of list.querySelectorAll("button")) b.disabled = true;
  }

  // Drag with a handle: the tile follows the pointer, a line shows where it
  // would land, and the drop posts the move; the stream then shows where the
  // manager really put it (it keeps confirmed orders and the order in
  // production where they belong).
  function startDrag(e, li, from) {
    if (!live) return;
    e.preventDefault();
    e.stopPropagation();
    const handle = e.currentTarget;
    handle.setPointerCapture(e.pointerId);
    const tiles = [...list.children];
    drag = {li, from, startY: e.clientY, moved: false, target: from,
            mids: tiles.map((x) => { const r = x.getBoundingClientRect(); return r.top + r.height / 2; }),
            tiles};
    li.classList.add("dragging");
    const move = (ev) => {
      const dy = ev.clientY - drag.startY;
      if (Math.abs(dy) > 4) drag.moved = true;
      li.style.transform = "translateY(" + dy + "px)";
      const y = drag.mids[from] + dy;
      let k = 0;
      drag.mids.forEach((m, i) => { if (i !== from && m < y) k++; });
      drag.target = k <= from ? k : k + 1;   // insert-before index in the current queue
      for (const x of drag.tiles) x.classList.remove("drop-before", "drop-after");
      if (drag.target !== from && drag.target !== from + 1) {
        if (drag.target < drag.tiles.length) drag.tiles[drag.target].classList.add("drop-before");
        else drag.tiles[drag.tiles.length - 1].classList.add("drop-after");
      }
    };
    const up = () => {
      handle.removeEventListener("pointermove", move);
      handle.removeEventListener("pointerup", up);
      handle.removeEventListener("pointercancel", up);
      const d = drag;
      li.style.transform = "";
      li.classList.remove("dragging");
      for (const x of d.tiles) x.classList.remove("drop-before", "drop-after");
      if (d.moved && live && d.target !== d.from && d.target !== d.from + 1)
        post(li.dataset.id, "move_to/" + d.target);
      // A click right after the drop must not select the order.
      setTimeout(() => { drag = null; render(); }, 0);
    };
    handle.addEventListener("pointermove", move);
    handle.addEventListener("pointerup", up);
    handle.addEventListener("pointercancel", up);
  }

  // The stream reconnects by itself; until its first line arrives the page
  // counts as not live (the first line is always the whole current state).
  let source = null;
  function connect() {
    source = new EventSource(root + "stream");
    source.onmessage = (e) => {
      try { latest = JSON.parse(e.data); } catch (err) { return; }
      setLive(true);
      render();
    };
    source.onerror = () => {
      source.close();
      setLive(false);
      setTimeout(connect, 1000);
    };
  }

  Dunra.onLang(() => { setLive(live); render(); });
  setLive(false);
  connect();
  return {select(id) { selected = id; render(); }};
}

// The shell opens the order dialog when the main page's title becomes
// "orders/" + id and notices only changes: the title goes back to the page's
// own one shortly after, and a new request while it still shows the same
// text first restores it, so every tap changes the title.
function titleOpener(baseTitle) {
  let timer = null;
  return (id) => {
    const want = "orders/" + id;
    clearTimeout(timer);
    const set = () => {
      document.title = want;
      timer = setTimeout(() => { document.title = baseTitle; }, 400);
    };
    if (document.title === want) { document.title = baseTitle; timer = setTimeout(set, 50); }
    else set();
  };
}

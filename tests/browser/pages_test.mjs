// Browser test of the operator pages in Debian's chromium, driven by
// playwright-core. Backend "manager": the real manager (started here, in the
// scratch root that pages_test.sh prepared, with the demo orders); backend
// "standin": tests/browser/standin.py, for work on the pages alone.
// Screenshots of both pages at their window sizes go to $DUNRA_ARTIFACTS.
import {spawn} from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import {fileURLToPath} from "node:url";
import {chromium} from "playwright-core";

const here = path.dirname(fileURLToPath(import.meta.url));
const src = path.resolve(here, "../..");
const backendKind = process.argv.includes("--standin") ? "standin" : "manager";
const artifacts = process.env.DUNRA_ARTIFACTS || path.join(os.tmpdir(), "dunra-pages-artifacts");
fs.mkdirSync(artifacts, {recursive: true});

let failures = 0;
function check(ok, what) {
  console.log((ok ? "ok   " : "FAIL ") + what);
  if (!ok) failures++;
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function until(f, ms, step = 50) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await f().catch(() => false);
    if (v) return v;
    if (Date.now() > end) return false;
    await sleep(step);
  }
}

// ---- backends --------------------------------------------------------------

function waitHttp(url, ms) {
  return until(() => new Promise((res) => {
    http.get(url, (r) => { r.resume(); res(r.statusCode === 200); }).on("error", () => res(false));
  }), ms, 100);
}

function managerBackend() {
  const bin = process.env.DUNRA_BIN, root = process.env.DUNRA_SCRATCH;
  let child = null;
  const start = async () => {
    const err = fs.openSync(path.join(root, "manager.err"), "a");
    child = spawn(path.join(bin, "manager"), ["--no-gui"],
                  {cwd: path.join(root, "manager"), stdio: ["ignore", "ignore", err]});
    if (!(await waitHttp("http://127.0.0.1:7779/orders", 10000)))
      throw new Error("the manager does not answer on port 7779");
  };
  return {
    port: 7779, start,
    async breakStream() { child.kill("SIGKILL"); await new Promise((r) => child.once("exit", r)); },
    async restoreStream() { await start(); },
    async stop() { if (child && child.exitCode === null) { child.kill("SIGINT"); await new Promise((r) => child.once("exit", r)); } },
  };
}

function standinBackend() {
  let child = null;
  const port = 7791;
  const post = (p, body) => new Promise((res) => {
    const r = http.request({port, path: p, method: "POST", headers: {"Content-Type": "application/json"}},
                           (x) => { x.resume(); res(); });
    r.end(JSON.stringify(body));
  });
  return {
    port,
    async start() {
      child = spawn("python3", [path.join(here, "standin.py"), path.join(src, "dunramanager/web"),
                                "--port", String(port)], {stdio: "ignore"});
      if (!(await waitHttp(`http://127.0.0.1:${port}/orders/x/get_fill_data`, 5000)))
        throw new Error("the stand-in does not answer");
    },
    breakStream: () => post("/__standin/drop_streams", {seconds: 3600}),
    restoreStream: () => post("/__standin/drop_streams", {seconds: 0}),
    async stop() { child.kill("SIGKILL"); },
  };
}

// A proxy that serves the backend under a path prefix it is not told about.
function startProxy(targetPort, prefix) {
  const srv = http.createServer((req, res) => {
    if (!req.url.startsWith(prefix)) { res.writeHead(404); res.end(); return; }
    const up = http.request({port: targetPort, host: "127.0.0.1", method: req.method,
                             path: "/" + req.url.slice(prefix.length), headers: req.headers},
                            (r) => { res.writeHead(r.statusCode, r.headers); r.pipe(res); });
    up.on("error", () => { res.writeHead(502); res.end(); });
    req.pipe(up);
  });
  return new Promise((r) => srv.listen(0, "127.0.0.1", () => r(srv)));
}

// ---- page helpers ------------------------------------------------------------

const tileIds = (page) => page.$$eval("#queue .tile", (ts) => ts.map((t) => t.dataset.id));
const tile = (page, id) => page.locator(`#queue .tile[data-id="${id}"]`);
const label = (page, id) => tile(page, id).locator(".label").textContent();

// Records every document title of the page (the shell sees each change).
async function recordTitles(page) {
  await page.evaluate(() => {
    window.__titles = [];
    new MutationObserver(() => window.__titles.push(document.title))
      .observe(document.querySelector("title"), {childList: true, characterData: true, subtree: true});
  });
}

// The queue list is rebuilt on every stream line, so an element found a moment
// ago may be gone when it is measured: measure again until it holds still.
async function box(locator) {
  for (let i = 0; i < 40; i++) {
    const b = await locator.boundingBox().catch(() => null);
    if (b) return b;
    await sleep(50);
  }
  throw new Error("no bounding box for " + locator);
}

async function dragTo(page, id, targetId, above) {
  const h = await box(tile(page, id).locator(".handle"));
  const t = await box(tile(page, targetId));
  const y = above ? t.y + 4 : t.y + t.height - 4;
  await page.mouse.move(h.x + h.width / 2, h.y + h.height / 2);
  await page.mouse.down();
  for (let i = 1; i <= 8; i++)
    await page.mouse.move(h.x + h.width / 2, h.y + h.height / 2 + (y - (h.y + h.height / 2)) * i / 8);
  await page.mouse.up();
}

// The same drag with a finger, through the browser's touch input.
async function touchDrag(page, id, targetId, above) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Emulation.setTouchEmulationEnabled", {enabled: true, maxTouchPoints: 1});
  const h = await box(tile(page, id).locator(".handle"));
  const t = await box(tile(page, targetId));
  const x = h.x + h.width / 2, y0 = h.y + h.height / 2, y1 = above ? t.y + 4 : t.y + t.height - 4;
  await cdp.send("Input.dispatchTouchEvent", {type: "touchStart", touchPoints: [{x, y: y0}]});
  for (let i = 1; i <= 8; i++)
    await cdp.send("Input.dispatchTouchEvent", {type: "touchMove", touchPoints: [{x, y: y0 + (y1 - y0) * i / 8}]});
  await cdp.send("Input.dispatchTouchEvent", {type: "touchEnd", touchPoints: []});
  await cdp.detach();
}

// ---- the test ------------------------------------------------------------------

const backend = backendKind === "manager" ? managerBackend() : standinBackend();
const base = `http://127.0.0.1:${backend.port}/`;
const userDir = fs.mkdtempSync(path.join(os.tmpdir(), "dunra-chromium-"));
let context = null, proxy = null;
const requests = [];

try {
  await backend.start();
  context = await chromium.launchPersistentContext(userDir, {
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium", headless: true,
    viewport: {width: 256, height: 767}, args: ["--no-sandbox"]});
  context.on("request", (r) => requests.push(r.url()));

  // -- queue page at the shell's main window size
  const q = context.pages()[0] || await context.newPage();
  await q.goto(base + "300");
  check(await q.locator("#content").count() === 1, "queue page has the content element");
  const first = await until(async () => { const ids = await tileIds(q); return ids.length >= 3 && ids; }, 15000);
  check(!!first, "queue appears from the stream: " + first);
  const ids = first || [];
  check(await q.evaluate(() => document.body.classList.contains("stale")) === false, "stream counts as live");
  check(await q.evaluate(() => document.documentElement.scrollWidth <= 256), "no horizontal scrolling at 256 px");
  const small = await q.$$eval("#queue button, #queue .handle, .qbar button",
    (els) => els.filter((e) => e.getBoundingClientRect().height < 40).map((e) => e.className + ":" + e.textContent));
  check(small.length === 0, "touch targets at least 40 px high " + small.join(","));

  // -- a running loop shows no banner (the page polls /health)
  await q.waitForResponse((r) => r.url().endsWith("/health"), {timeout: 5000}).catch(() => null);
  check(await q.locator("#health-banner").isHidden(), "no health banner while the loop runs");

  // -- tapping a tile asks the shell for the dialog, every time
  await recordTitles(q);
  // A waiting order without problems: it can be confirmed below.
  const target = await q.$$eval("#queue .tile", (ts) => {
    const t = ts.find((x) => x.dataset.state === "waiting" && !x.querySelector(".mark.problem"));
    return t ? t.dataset.id : ts[0].dataset.id;
  });
  await tile(q, target).locator(".label").click();
  await until(() => q.evaluate(() => document.title === "Dunra"), 2000);
  await tile(q, target).locator(".label").click();
  await sleep(100);
  await tile(q, target).locator(".label").click();   // a quick third tap still changes the title
  await sleep(700);
  const titles = await q.evaluate(() => window.__titles);
  check(titles.filter((t) => t === "orders/" + target).length === 3,
        "three taps set the title orders/" + target + " three times: " + titles.join(" | "));

  // -- the order dialog at its window size
  const d = await context.newPage();
  await d.setViewportSize({width: 1152, height: 648});
  const fills = [];
  d.on("request", (r) => { if (r.url().includes("/get_fill_data")) fills.push({method: r.method(), body: r.postData()}); });
  d.on("response", async (r) => {
    if (r.url().includes("/get_fill_data")) { try { d.__lastFill = await r.json(); } catch (e) { /* gone */ } }
  });
  await d.goto(base + "order_dialog/" + encodeURIComponent(target), {waitUntil: "domcontentloaded"});
  check(await d.title() === target, "dialog title starts as the id");
  check(await until(async () => (await d.locator("#batches").textContent()).includes("->"), 5000),
        "dialog shows the split: " + await d.locator("#batches").textContent());
  check(fills[0] && fills[0].method === "QUERY", "fill data asked with QUERY");
  const visible = async () => (await d.$$eval(".dlg-buttons button", (bs) =>
    bs.filter((b) => !b.hidden).map((b) => b.id.slice(2)))).sort();
  const expectButtons = () => [...(d.__lastFill.enabled_buttons || []), "save", "close"].sort();
  await sleep(200);
  check(JSON.stringify(await visible()) === JSON.stringify(expectButtons()),
        "buttons are the enabled ones plus save and close: " + (await visible()).join(","));
  check(await d.evaluate(() => document.documentElement.scrollHeight <= 648 && document.documentElement.scrollWidth <= 1152),
        "dialog fits 1152 x 648 without scrolling");
  const smallD = await d.$$eval("button:not([hidden]), select, input[type=text], label.ban, label.check",
    (els) => els.filter((e) => e.getBoundingClientRect().height < 40).map((e) => e.id || e.className || e.textContent));
  check(smallD.length === 0, "dialog touch targets at least 40 px high " + smallD.join(","));
  await d.screenshot({path: path.join(artifacts, "order_dialog_1152x648.png")});

  const before = fills.length;
  const unitBefore = await d.locator("th .unit-weight").first().textContent();
  await d.locator('#f-display button[data-mode="batch"]').click();
  check(await until(async () => (await d.locator("th .unit-weight").first().textContent()) !== unitBefore, 3000),
        "display unit batch recomputes the tables: " + await d.locator("th .unit-weight").first().textContent());
  check(fills.length > before && JSON.parse(fills.at(-1).body).display_mode === "batch",
        "the recompute carries display_mode batch");
  const splitBefore = await d.locator("#batches").textContent();
  await d.locator("#f-override").fill("1,5");
  check(await until(async () => (await d.locator("#batches").textContent()) !== splitBefore, 3000),
        "volume limit 1,5 recomputes the split: " + splitBefore + " => " + await d.locator("#batches").textContent());
  check(JSON.parse(fills.at(-1).body).batch_volume_limit_override === 1.5, "the recompute carries the limit 1.5");
  check(await d.evaluate(() => [...document.querySelectorAll(".tables, .side, .inputs")]
          .every((e) => e.scrollWidth <= e.clientWidth && e.scrollHeight <= e.clientHeight)),
        "dialog panels need no scrolling in the batch unit");
  await d.screenshot({path: path.join(artifacts, "order_dialog_batch_unit.png")});

  // -- produce: the decision is posted, the title becomes 1, the order turns ready
  const canProduce = (d.__lastFill.enabled_buttons || []).includes("produce");
  check(canProduce, "produce is offered for a waiting order");
  if (canProduce) {
    const posted = d.waitForRequest((r) => r.url().includes("/process_order_dialog_result/1"));
    await d.locator("#b-produce").click();
    const req = await posted;
    const body = JSON.parse(req.postData() || "{}");
    check(body.batch_count > 0 && "batch_volume" in body && "batch_volume_last" in body,
          "the produce carries the batch split: " + req.postData());
    check(await until(async () => (await d.title()) === "1", 3000), "dialog title becomes 1");
    check(await until(async () => ["ready", "production"].includes(
            await tile(q, target).getAttribute("data-state")), 3000),
          "the order turns ready in the queue: " + await tile(q, target).getAttribute("data-state"));
  }
  await d.close();

  // -- water correction buttons change the label within a second
  const lbl = await label(q, target);
  await tile(q, target).locator('button[data-action="inc_water_correction"]').click();
  check(await until(async () => (await label(q, target)) !== lbl, 1000),
        "+1 changes the label within a second: " + lbl + " => " + await label(q, target));
  const lbl2 = await label(q, target);
  await tile(q, target).locator('button[data-action="dec_ten_water_correction"]').click();
  check(await until(async () => (await label(q, target)) !== lbl2, 1000),
        "-10 changes the label within a second: " + lbl2 + " => " + await label(q, target));
  await q.screenshot({path: path.join(artifacts, "queue_256x767.png")});

  // -- drag and drop: a waiting order moves among the waiting ones, never past
  //    the confirmed order or the one in production at the top
  const waiting = async () => (await q.$$eval("#queue .tile", (ts) =>
    ts.filter((t) => t.dataset.state === "waiting").map((t) => t.dataset.id)));
  const w = await waiting();
  if (w.length >= 2) {
    const last = w.at(-1), firstW = w[0];
    await dragTo(q, last, firstW, true);
    check(await until(async () => (await waiting())[0] === last, 3000),
          "dragging " + last + " above " + firstW + " moves it: " + (await tileIds(q)).join(","));
    const w2 = await waiting();
    const back = w2.at(-1);
    await touchDrag(q, back, w2[0], true);
    check(await until(async () => (await waiting())[0] === back, 3000),
          "a touch drag of " + back + " above " + w2[0] + " moves it: " + (await tileIds(q)).join(","));
    const top = (await tileIds(q))[0];
    const topState = await tile(q, top).getAttribute("data-state");
    const mover = (await waiting()).at(-1);
    await dragTo(q, mover, top, true);
    await sleep(1000);
    const after = await tileIds(q);
    check(after[0] === top && topState !== "waiting",
          "a waiting order cannot pass the " + topState + " order " + top + ": " + after.join(","));
  } else check(false, "two waiting orders for the drag test");

  // -- the stream breaks: the page greys out at once, offers no actions, reconnects
  await backend.breakStream();
  check(await until(() => q.evaluate(() => document.body.classList.contains("stale")), 2000),
        "a broken stream greys the queue");
  check(await q.evaluate(() => [...document.querySelectorAll("#queue button")].every((b) => b.disabled)),
        "no actions while disconnected");
  check((await q.locator("#conn").textContent()).includes("odpojeno"), "the disconnected mark is shown");
  await q.screenshot({path: path.join(artifacts, "queue_disconnected.png")});
  await backend.restoreStream();
  check(await until(() => q.evaluate(() => !document.body.classList.contains("stale")), 15000),
        "the page reconnects by itself");

  // -- captions: language switch remembered, keys replaced, details kept
  const cases = [
    {name: "cs problem", lang: "cs", input: "{bin_overload}: AggregateBin1 (3300.0 > 3000)",
     want: "Přetížení zásobníku: AggregateBin1 (3300,0 > 3000)"},
    {name: "en problem", lang: "en", input: "{bin_overload}: AggregateBin1 (3300.0 > 3000)",
     want: "Bin overload: AggregateBin1 (3300.0 > 3000)"},
    {name: "unknown key stays", lang: "en", input: "{no_such_key}: x", want: "{no_such_key}: x"},
    {name: "info key", lang: "cs", input: "{system_paused}", want: "Výroba je pozastavena"},
  ];
  for (const c of cases) {
    const got = await q.evaluate(([l, s]) => { Dunra.setLang(l); return Dunra.message(s); }, [c.lang, c.input]);
    check(got === c.want, "caption " + c.name + ": " + got);
  }
  await q.evaluate(() => Dunra.setLang("en"));
  await q.reload();
  await until(async () => (await tileIds(q)).length > 0, 5000);
  check((await q.locator(".plant-run").textContent()).match(/Plant|running|stopped|unknown/) !== null,
        "English is remembered across a reload: " + await q.locator(".plant-run").textContent());
  await q.screenshot({path: path.join(artifacts, "queue_256x767_en.png")});
  await q.evaluate(() => Dunra.setLang("cs"));

  // -- a stopped loop: a red banner on every page
  await context.route("**/health", (r) => r.fulfill({contentType: "application/json",
    body: JSON.stringify({loop: "stopped", failed_at: 1800000000, failure: "boom in tick", time: 1800000001})}));
  for (const p of ["300", "order_dialog/" + encodeURIComponent(target), ""]) {
    const pg = await context.newPage();
    await pg.goto(base + p);
    check(await until(async () => (await pg.locator("#health-banner").isVisible()) &&
                                  (await pg.locator("#health-banner").textContent()).includes("boom in tick"), 5000),
          "/" + p + " shows the stopped-loop banner");
    if (p.startsWith("order_dialog")) {
      await pg.setViewportSize({width: 1152, height: 648});
      check(await pg.locator("#b-close").isVisible() &&
            (await pg.locator("#b-close").boundingBox()).y + 40 <= 648,
            "the dialog's buttons stay in view below the banner");
      await pg.screenshot({path: path.join(artifacts, "order_dialog_loop_stopped.png")});
    }
    await pg.close();
  }
  await context.unroute("**/health");

  // -- desk page: the dialog beside the queue, closed by its own close button
  const desk = await context.newPage();
  await desk.setViewportSize({width: 1600, height: 900});
  await desk.goto(base);
  await until(async () => (await tileIds(desk)).length > 0, 5000);
  await tile(desk, ids.at(-1)).locator(".label").click();
  const frame = desk.frameLocator("#dialog-frame");
  check(await until(async () => (await frame.locator("#batches").textContent()).includes("->"), 5000),
        "the desk page shows the dialog of the selected order beside the queue");
  const fq = await desk.locator(".queue-col").boundingBox(), ff = await desk.locator("#dialog-frame").boundingBox();
  check(ff.x >= fq.x + fq.width && ff.width >= 1152, "the dialog stands beside the queue at its full width");
  await desk.screenshot({path: path.join(artifacts, "desk_1600x900.png")});
  await frame.locator("#b-close").click();
  check(await until(() => desk.locator("#dialog-frame").isHidden(), 3000), "closing the dialog empties the frame");
  await desk.close();

  // -- behind a proxy under a path prefix the manager does not know
  proxy = await startProxy(backend.port, "/plant/line1/");
  const pbase = `http://127.0.0.1:${proxy.address().port}/plant/line1/`;
  const seen = [];
  const pq = await context.newPage();
  pq.on("request", (r) => seen.push(r.url()));
  await pq.goto(pbase + "300");
  check(await until(async () => (await tileIds(pq)).length > 0, 5000), "queue page works behind the prefix");
  await pq.goto(pbase + "order_dialog/" + encodeURIComponent(ids.at(-1)));
  check(await until(async () => (await pq.locator("#batches").textContent()).includes("->"), 5000),
        "dialog works behind the prefix");
  const outside = seen.filter((u) => !u.startsWith(pbase));
  check(outside.length === 0, "every request stays under the prefix " + outside.join(" "));
  await pq.close();

  // -- a whole order as an operator runs it, with the plant simulator answering
  //    the batch requests: confirm in the dialog, watch the batches, adjust
  //    the water while it is produced, see it finish and leave the queue
  const sim = backendKind === "manager" && path.join(process.env.DUNRA_BIN, "plantsim");
  if (sim && fs.existsSync(sim)) {
    const simProc = spawn(sim, ["--no-dispatch", "--no-plant", "--speed", "60", "--seed", "3",
                                "--log", path.join(process.env.DUNRA_SCRATCH, "log", "plantsim.log")],
                          {cwd: path.join(process.env.DUNRA_SCRATCH, "manager"), stdio: "ignore"});
    try {
      await q.bringToFront();
      const run = await q.$$eval("#queue .tile", (ts) => {
        const t = ts.find((x) => x.dataset.state === "waiting" && !x.querySelector(".mark.problem"));
        return t ? t.dataset.id : null;
      });
      check(!!run, "a waiting order for the operator run");
      const dlg = await context.newPage();
      await dlg.setViewportSize({width: 1152, height: 648});
      await dlg.goto(base + "order_dialog/" + encodeURIComponent(run));
      await until(async () => !(await dlg.locator("#b-produce").isHidden()), 5000);
      await dlg.locator("#b-produce").click();
      check(await until(async () => (await dlg.title()) === "1", 3000), "operator run: produce closes the dialog");
      await dlg.close();
      check(await until(async () => (await tile(q, run).getAttribute("data-state")) === "production", 60000),
            "operator run: " + run + " goes into production");
      await q.screenshot({path: path.join(artifacts, "queue_production.png")});
      const l0 = await label(q, run);
      await tile(q, run).locator('button[data-action="inc_water_correction"]').click();
      check(await until(async () => (await label(q, run)) !== l0, 1000),
            "operator run: +1 during production changes the label: " + l0 + " => " + await label(q, run));
      const lastWord = await q.evaluate(() => Dunra.t("consistency_last"));
      check(await until(async () => (await tile(q, run).locator(".row.cons").textContent()).includes(lastWord), 60000),
            "operator run: the consistency of a completed batch is shown: " +
            await tile(q, run).locator(".row.cons").textContent().catch(() => ""));
      check(await until(async () => (await tile(q, run).count()) === 0, 120000, 200),
            "operator run: " + run + " finishes and leaves the queue");
    } finally {
      simProc.kill("SIGINT");
    }
  } else console.log("note: no plant simulator in DUNRA_BIN, the operator run is left out");

  // -- nothing left the machine
  const remote = requests.filter((u) => !/^(https?|wss?):\/\/(127\.0\.0\.1|localhost)(:\d+)?\//.test(u) && !u.startsWith("about:"));
  check(remote.length === 0, "no request leaves the machine " + remote.slice(0, 5).join(" "));
} catch (e) {
  check(false, "test ran through: " + (e && e.stack || e));
} finally {
  if (context) await context.close().catch(() => {});
  if (proxy) proxy.close();
  await backend.stop().catch(() => {});
  fs.rmSync(userDir, {recursive: true, force: true});
}
console.log(failures ? failures + " failure(s)" : "all passed", "; screenshots in", artifacts);
process.exit(failures ? 1 : 0);

// Browser test of the production report in Debian's chromium, driven by
// playwright-core, against the real manager on port 7779 (report_test.sh
// starts it and lets the plant simulator produce). Everything the report
// shows is checked against this file's own summation of the journal files:
// the JSON to the last bit, the page's cells, the CSV; the non-aggregate
// materials also against the simulator's account of what it dosed. Both
// charts must be drawn, the page must work in Czech and English and behind
// a path prefix, and its print to PDF must hold the tables. Screenshots at
// 1366 x 768 and the PDF go to $DUNRA_ARTIFACTS.
import {execFileSync} from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import {chromium} from "playwright-core";

const journalDir = process.env.DUNRA_JOURNAL;
const simSummary = JSON.parse(fs.readFileSync(process.env.DUNRA_SUMMARY, "utf8"));
const artifacts = process.env.DUNRA_ARTIFACTS || path.join(os.tmpdir(), "dunra-report-artifacts");
fs.mkdirSync(artifacts, {recursive: true});
const base = "http://127.0.0.1:7779/";

let failures = 0;
function check(ok, what) {
  console.log((ok ? "ok   " : "FAIL ") + what);
  if (!ok) failures++;
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// ---- the independent summation ------------------------------------------------

const files = fs.readdirSync(journalDir).filter((f) => /^journal-\d{4}-\d\d-\d\d(\.\d+)?\.jsonl$/.test(f)).sort();
const lines = [];
for (const f of files)
  for (const text of fs.readFileSync(path.join(journalDir, f), "utf8").split("\n"))
    if (text.trim()) lines.push(JSON.parse(text));
const dates = [...new Set(lines.map((l) => l.date))].sort();
const from = dates[0], to = dates.at(-1);

// A batch counts once: its first "dosed" line (order id, number, sequence).
const seen = new Set(), batches = [];
for (const l of lines) {
  if (l.kind !== "dosed") continue;
  const key = [l.order_id, l.order_number, l.sequence].join("\n");
  if (l.sequence !== null && l.order_number !== null) {
    if (seen.has(key)) continue;
    seen.add(key);
  }
  batches.push(l);
}
const want = {batches: batches.length, volume: 0, orders: new Set(), out: [], materials: new Map()};
for (const b of batches) {
  want.volume += b.volume ?? 0;
  want.orders.add(b.order_id);
  if (b.materials.some((m) => m.verdict === "out")) want.out.push(b.order_id + "/" + b.sequence);
  for (const m of b.materials) {
    const k = [m.name ?? m.key, m.type, m.silo].join("|");
    if (!want.materials.has(k)) want.materials.set(k, {requested: 0, dosed: 0, batches: 0});
    const w = want.materials.get(k);
    w.requested += m.requested ?? 0;
    w.dosed += m.dosed ?? 0;
    w.batches++;
  }
}

function get(url) {
  return new Promise((res, rej) => {
    http.get(url, (r) => {
      let body = "";
      r.setEncoding("utf8");
      r.on("data", (c) => (body += c));
      r.on("end", () => res({status: r.statusCode, headers: r.headers, body}));
    }).on("error", rej);
  });
}

// A proxy that serves the manager under a path prefix it is not told about.
function startProxy(prefix) {
  const srv = http.createServer((req, res) => {
    if (!req.url.startsWith(prefix)) { res.writeHead(404); res.end(); return; }
    const up = http.request({port: 7779, host: "127.0.0.1", method: req.method,
                             path: "/" + req.url.slice(prefix.length), headers: req.headers},
                            (r) => { res.writeHead(r.statusCode, r.headers); r.pipe(res); });
    up.on("error", () => { res.writeHead(502); res.end(); });
    req.pipe(up);
  });
  return new Promise((r) => srv.listen(0, "127.0.0.1", () => r(srv)));
}

const userDir = fs.mkdtempSync(path.join(os.tmpdir(), "dunra-chromium-"));
let context = null, proxy = null;
const requests = [];

try {
  check(want.batches >= 10 && want.out.length > 0 && want.out.length < want.batches,
        `the journal holds ${want.batches} batches, ${want.out.length} out of tolerance (${from} to ${to})`);
  const query = `from=${from}&to=${to}`;

  // -- the JSON equals the summation, to the last bit
  const r = await get(base + "report/summary?" + query);
  check(r.status === 200, "summary answers 200");
  const j = JSON.parse(r.body);
  check(j.batches === want.batches, `batches ${j.batches}, journal ${want.batches}`);
  check(j.volume === want.volume, `volume ${j.volume}, journal ${want.volume}`);
  check(j.orders === want.orders.size, `orders ${j.orders}, journal ${want.orders.size}`);
  const outIds = j.out_of_tolerance.map((b) => b.order_id + "/" + b.sequence);
  check(JSON.stringify(outIds) === JSON.stringify(want.out), "the batches out of tolerance: " + outIds.join(" "));
  check(j.out_of_tolerance.every((b) => b.materials.length > 0 && b.materials.every((m) =>
          Math.abs(m.deviation_pct) > m.tolerance_pct)), "each listed material lies outside its tolerance");
  check(j.materials.length === want.materials.size, `${j.materials.length} material rows, journal ${want.materials.size}`);
  for (const m of j.materials) {
    const w = want.materials.get([m.name, m.type, m.silo].join("|"));
    check(!!w && m.requested === w.requested && m.dosed === w.dosed && m.batches === w.batches,
          `material ${m.name} silo ${m.silo}: requested ${m.requested} dosed ${m.dosed}` +
          (w ? `, journal ${w.requested} / ${w.dosed}` : ", not in the journal"));
  }
  check(j.recipes.reduce((s, x) => s + x.batches, 0) === want.batches, "recipes hold every batch");

  // -- beside the simulator's own account (aggregates: it counts them dry)
  const simDosed = new Map();
  for (const [number, o] of Object.entries(simSummary.orders)) {
    const keyed = new Map();
    for (const b of batches.filter((x) => x.order_number === number))
      for (const m of b.materials) keyed.set(m.key, [m.name ?? m.key, m.type, m.silo].join("|"));
    for (const m of o.materials) {
      if (m.type === "Aggregate" || !keyed.has(m.key)) continue;
      const k = keyed.get(m.key);
      simDosed.set(k, (simDosed.get(k) || 0) + m.dosed);
    }
  }
  check(simDosed.size > 0, "the simulator's account names the materials");
  for (const [k, dosed] of simDosed) {
    const row = j.materials.find((m) => [m.name, m.type, m.silo].join("|") === k);
    check(row && Math.abs(row.dosed - dosed) <= 0.01 * row.batches,
          `${k}: report ${row && row.dosed.toFixed(3)} kg, simulator ${dosed.toFixed(3)} kg`);
  }

  // -- the CSV holds the same tables, a download
  const csv = await get(base + "report/summary.csv?" + query);
  check(/attachment; filename="report-/.test(csv.headers["content-disposition"] || ""), "the CSV is a download");
  check(csv.body.includes(`\r\n${from},${to},,,${want.batches},`), "the CSV's totals row");
  // Numbers as the manager writes them: the shortest text, a whole number with ".0".
  const num = (x) => (Number.isInteger(x) ? x + ".0" : String(x));
  for (const m of j.materials)
    check(csv.body.includes(`${m.name.includes(",") ? '"' + m.name + '"' : m.name},${m.type},${m.silo},` +
                            `${num(m.requested)},${num(m.dosed)},`), `the CSV's row of ${m.name}`);
  const bad = await get(base + "report/summary?from=2026-02-30");
  check(bad.status === 400 && bad.body.startsWith("from: not a date"), "a bad date is 400 with a reason: " + bad.body.trim());

  // -- the page at 1366 x 768, in Czech
  context = await chromium.launchPersistentContext(userDir, {
    executablePath: process.env.CHROMIUM || "/usr/bin/chromium", headless: true,
    viewport: {width: 1366, height: 768}, args: ["--no-sandbox"]});
  context.on("request", (x) => requests.push(x.url()));
  const page = context.pages()[0] || await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  const ready = () => page.waitForFunction(() => document.body.dataset.state === "ready", null, {timeout: 30000});
  await page.goto(base + "report?" + query);
  await ready();
  check(errors.length === 0, "no script errors " + errors.join(" | "));
  const totals = await page.$$eval("#totals div", (ds) => Object.fromEntries(ds.map((d) =>
    [d.dataset.key, {value: d.querySelector("dd").dataset.value, text: d.querySelector("dd").textContent}])));
  check(Number(totals.report_batches.value) === want.batches && totals.report_batches.text === String(want.batches),
        "the page's batches: " + totals.report_batches.text);
  const volumeText = want.volume.toFixed(2).replace(".", ",") + " m³";
  check(Number(totals.report_volume.value) === want.volume && totals.report_volume.text === volumeText,
        `the page's volume: ${totals.report_volume.text}, journal ${volumeText}`);
  check(Number(totals.report_out_count.value) === want.out.length, "the page's batches out of tolerance");
  const rows = await page.$$eval("#t-materials tbody tr", (trs) => trs.map((tr) =>
    [...tr.cells].map((c) => c.dataset.value ?? c.textContent)));
  check(rows.length === want.materials.size, "a page row per material and silo");
  for (const row of rows) {
    const w = [...want.materials.entries()].find(([k]) => k.startsWith(row[0] + "|") && k.endsWith("|" + row[2]));
    check(w && Number(row[3]) === w[1].requested && Number(row[4]) === w[1].dosed,
          `the page's row of ${row[0]} silo ${row[2]}`);
  }
  const outRows = await page.$$eval("#t-out tbody tr.batch-first", (trs) => trs.length);
  check(outRows === want.out.length, `the page lists ${outRows} batches out of tolerance`);
  const link = await page.$eval("#t-orders tbody a", (a) => a.getAttribute("href"));
  check(/^\.\/orders\/[^/]+\/journal\/csv$/.test(link), "each order links to its journal: " + link);

  // Both charts, drawn: something besides the background on every canvas.
  const charts = await page.$$eval("canvas", (cs) => cs.map((c) => {
    const d = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
    let ink = 0;
    for (let i = 3; i < d.length; i += 16) if (d[i] > 0) ink++;
    return {box: c.closest(".chart-grid").id, ink};
  }));
  const classes = j.series.deviation.length;
  check(charts.filter((c) => c.box === "dev-charts").length === classes && classes >= 3,
        `a deviation chart per material class (${classes})`);
  check(charts.filter((c) => c.box === "cons-charts").length >= 1, "consistency charts are drawn");
  check(charts.every((c) => c.ink > 500), "every chart has ink: " + charts.map((c) => c.ink).join(","));
  const legend = await page.$eval("#dev-charts .legend", (l) => l.textContent);
  check(legend.includes("Mimo toleranci") && legend.includes("✕") && legend.includes("●"),
        "the legend tells the points apart by shape and word: " + legend);
  // Hovering over a cross out of tolerance names its batch and deviation.
  const dev = j.series.deviation.find((s) => s.out.includes(1));
  const at = await page.evaluate(({type, t, y}) => {
    const box = document.querySelector(`#dev-charts .chart-box[data-type="${type}"]`);
    box.scrollIntoView({block: "center"});
    const canvas = box.querySelector("canvas"), chart = Chart.getChart(canvas), r = canvas.getBoundingClientRect();
    return {x: r.left + chart.scales.x.getPixelForValue(t) * r.width / chart.width,
            y: r.top + chart.scales.y.getPixelForValue(y) * r.height / chart.height};
  }, {type: dev.type, t: j.series.t[dev.batch[dev.out.indexOf(1)]], y: dev.deviation_pct[dev.out.indexOf(1)]});
  await page.mouse.move(at.x, at.y);
  const tipText = (await page.isVisible(".chart-tip")) ? await page.textContent(".chart-tip") : "";
  const named = /^(\S+)\/(\d+) /.exec(tipText);
  // The crosses may lie close together: whichever the tooltip names must be one of them, shown right.
  const k = named ? dev.batch.findIndex((b) => j.order_list[j.series.order[b]].order_id === named[1] &&
                                             j.series.sequence[b] === Number(named[2])) : -1;
  const cs2 = new Intl.NumberFormat("cs-CZ", {minimumFractionDigits: 2, maximumFractionDigits: 2});
  check(k >= 0 && dev.out[k] === 1 &&
        tipText.endsWith(": " + (dev.deviation_pct[k] > 0 ? "+" : "") + cs2.format(dev.deviation_pct[k]) + " %"),
        "the tooltip names a batch out of tolerance and its deviation: " + tipText);
  await page.mouse.move(1, 1);
  check(!(await page.isVisible(".chart-tip")), "the tooltip goes when the pointer leaves");
  const timings = await page.evaluate(() => window.reportTimings);
  console.log("note: timings", JSON.stringify(timings));
  await page.screenshot({path: path.join(artifacts, "report_1366x768_cs.png")});
  await page.screenshot({path: path.join(artifacts, "report_full_cs.png"), fullPage: true});

  // -- English, with a decimal point
  await page.click("#lang");
  await ready();
  check((await page.textContent("h1")) === "Production report", "English captions");
  const enVolume = await page.textContent('#totals div[data-key="report_volume"] dd');
  check(enVolume === want.volume.toFixed(2) + " m³", "English volume: " + enVolume);
  check((await page.$$("canvas")).length === charts.length, "the charts are drawn again in English");
  await page.screenshot({path: path.join(artifacts, "report_1366x768_en.png")});
  await page.click("#lang");
  await ready();

  // -- print: A4 portrait, tables within the page's width, nothing lost
  await page.emulateMedia({media: "print"});
  await page.setViewportSize({width: 718, height: 1000});  // A4 less the margins, in CSS pixels
  const wide = await page.$$eval("table, .chart-box", (els) => els.filter((e) =>
    e.getBoundingClientRect().width > 718 || e.scrollWidth > e.clientWidth + 1).map((e) => e.id || e.className));
  check(wide.length === 0, "in print every table and chart fits the page's width " + wide.join(","));
  await page.emulateMedia({media: null});  // back to none: "screen" would hold for the PDF too
  await page.setViewportSize({width: 1366, height: 768});
  const pdf = path.join(artifacts, "report.pdf");
  await page.pdf({path: pdf, format: "A4"});
  const pages = Number(/Pages:\s+(\d+)/.exec(execFileSync("pdfinfo", [pdf], {encoding: "utf8"}))[1]);
  const text = execFileSync("pdftotext", ["-layout", pdf, "-"], {encoding: "utf8"});
  check(pages >= 2, `the PDF has ${pages} pages`);
  check(!/Zobrazit|Tisk/.test(text.split("\f")[0].split("\n").slice(0, 3).join(" ")), "the bar is not printed");
  for (const m of j.materials)
    check(text.includes(m.name), `the PDF holds the row of ${m.name}`);
  for (const id of new Set(want.out.map((x) => x.split("/")[0])))
    check(text.includes(id), `the PDF lists ${id} among the batches out of tolerance`);
  const pageOf = (s) => text.split("\f").findIndex((p) => p.includes(s));
  check(pageOf("Výrobní přehled") === 0, "the report starts on the first page");

  // -- a shift of the same day, a day without batches, a bad period on the page
  await page.click('.segmented button[data-mode="shift"]');
  await page.fill("#p-from-time", "00:00");
  await page.fill("#p-to-time", "23:59");
  await page.click("button.show");
  await ready();
  if (from === to)
    check(Number(await page.getAttribute('#totals div[data-key="report_batches"] dd', "data-value")) === want.batches,
          "a shift over the whole day holds every batch");
  await page.goto(base + "report?from=2001-01-01");
  await ready();
  check(await page.isVisible("#empty"), "a day without batches says so");
  await page.goto(base + "report?from=2001-01-01&to=2000-01-01");
  await page.waitForFunction(() => document.body.dataset.state === "error");
  check((await page.textContent("#report-error")).includes("to: before from"), "a bad period shows the reason");

  // -- behind a proxy under a path prefix the manager does not know
  proxy = await startProxy("/plant/line1/");
  const pbase = `http://127.0.0.1:${proxy.address().port}/plant/line1/`;
  const seenUrls = [];
  const pp = await context.newPage();
  pp.on("request", (x) => seenUrls.push(x.url()));
  await pp.goto(pbase + "report?" + query);
  await pp.waitForFunction(() => document.body.dataset.state === "ready", null, {timeout: 30000});
  check((await pp.$$("canvas")).length === charts.length, "the report works behind the prefix");
  const outside = seenUrls.filter((u) => !u.startsWith(pbase));
  check(outside.length === 0, "every request stays under the prefix " + outside.join(" "));
  check(/report\/summary\.csv\?from=/.test(await pp.getAttribute("#csv-link", "href")), "the CSV link is relative");
  await pp.close();

  const remote = requests.filter((u) => !/^https?:\/\/127\.0\.0\.1(:\d+)?\//.test(u) && !u.startsWith("about:"));
  check(remote.length === 0, "no request leaves the machine " + remote.slice(0, 5).join(" "));
  check(requests.some((u) => /\/static\/chart\.min\.js\?v=/.test(u)), "the chart library comes from the manager");
} catch (e) {
  check(false, "test ran through: " + (e && e.stack || e));
} finally {
  if (context) await context.close().catch(() => {});
  if (proxy) proxy.close();
  fs.rmSync(userDir, {recursive: true, force: true});
}
console.log(failures ? failures + " failure(s)" : "all passed", "; screenshots and PDF in", artifacts);
process.exit(failures ? 1 : 0);

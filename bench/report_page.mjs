// The production report page under a month of batches in Debian's chromium
// (bench/report_page.sh prepares the manager): LOADS loads (5 unless given
// as the second argument) at 1366 x 768, each timed from the page's own
// marks (window.reportTimings: the summary fetched and parsed, the chart
// library's first use taken while it was on its way, every chart drawn) and
// watched for long tasks; during the third a click on the print button must
// be answered while the charts are drawn. Prints one line per load and their
// medians; exits 1 when a load fails.
import {chromium} from "playwright-core";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

const url = process.argv[2];
const loads = Number(process.argv[3] || 5);
const userDir = fs.mkdtempSync(path.join(os.tmpdir(), "dunra-report-bench-"));
const context = await chromium.launchPersistentContext(userDir, {
  executablePath: process.env.CHROMIUM || "/usr/bin/chromium", headless: true,
  viewport: {width: 1366, height: 768}, args: ["--no-sandbox"]});
await context.addInitScript(() => {
  window.__long = [];
  new PerformanceObserver((l) => { for (const e of l.getEntries()) window.__long.push(e.duration); })
    .observe({type: "longtask", buffered: true});
});
const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};
const seen = {fetched: [], charts: [], ready: [], longest: []};
let rc = 0;
try {
  for (let run = 1; run <= loads; run++) {
    const page = await context.newPage();
    const t0 = Date.now();
    await page.goto(url);
    let click = null;
    if (run === 3) {
      // A tap while the charts are drawn: how long until the page answers it.
      await page.waitForFunction(() => document.body.dataset.state === "charts", null, {timeout: 60000});
      const c0 = Date.now();
      await page.evaluate(() => new Promise((r) => {
        document.getElementById("print").addEventListener("pointerdown", () => r(), {once: true});
        document.getElementById("print").dispatchEvent(new PointerEvent("pointerdown", {bubbles: true}));
      }));
      click = Date.now() - c0;
    }
    await page.waitForFunction(() => document.body.dataset.state === "ready", null, {timeout: 60000});
    const ready = Date.now() - t0;
    const r = await page.evaluate(() => ({t: window.reportTimings, long: window.__long,
                                          canvases: document.querySelectorAll("canvas").length}));
    const longest = Math.max(0, ...r.long);
    seen.fetched.push(r.t.fetched);
    seen.charts.push(r.t.charts);
    seen.ready.push(ready);
    seen.longest.push(longest);
    console.log(`load ${run}: summary fetched and parsed ${r.t.fetched.toFixed(0)} ms ` +
                `(the chart library's first use meanwhile ${(r.t.warmUp ?? 0).toFixed(0)} ms), ` +
                `${r.canvases} charts drawn in ${r.t.charts.toFixed(0)} ms, page ready ${ready} ms ` +
                `after the request; longest task ${longest.toFixed(0)} ms (${r.long.length} over 50 ms)` +
                (click !== null ? `; a tap during the charts answered in ${click} ms` : ""));
    await page.close();
  }
  console.log(`median of ${loads} loads: summary fetched and parsed ${median(seen.fetched).toFixed(0)} ms, ` +
              `charts drawn in ${median(seen.charts).toFixed(0)} ms, page ready ${median(seen.ready).toFixed(0)} ms, ` +
              `longest task ${median(seen.longest).toFixed(0)} ms`);
} catch (e) {
  console.log("FAIL:", e.message);
  rc = 1;
} finally {
  await context.close();
  fs.rmSync(userDir, {recursive: true, force: true});
}
process.exit(rc);

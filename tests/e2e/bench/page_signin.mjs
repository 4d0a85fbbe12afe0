// Time from the page's load to its sign-in screen in the real app, with no saved session.
//
//   node bench/page_signin.mjs --app PATH [--runs N]
//
// The page marks the first showing of the sign-in form ("brimo-sign-in-shown"); its start time is
// counted from the navigation start of the page. The time from the process's start to the same moment
// is printed beside it.
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { parseArgs } from "node:util";
import { startApp, waitFor } from "../lib/app.mjs";

const { values: opt } = parseArgs({ options: { app: { type: "string" }, runs: { type: "string", default: "5" } } });
if (!opt.app) {
  console.error("usage: page_signin.mjs --app PATH [--runs N]");
  process.exit(2);
}
const runs = Math.max(1, Number(opt.runs));
const ticksPerSecond = Number(execFileSync("getconf", ["CLK_TCK"], { encoding: "utf8" }).trim());
const bootTimeMs = Number(/^btime (\d+)/m.exec(readFileSync("/proc/stat", "utf8"))[1]) * 1000;

function processStartMs(pid) {
  const text = readFileSync(`/proc/${pid}/stat`, "utf8");
  const fields = text.slice(text.lastIndexOf(")") + 2).split(" ");
  return bootTimeMs + (Number(fields[19]) * 1000) / ticksPerSecond;
}

async function once(i) {
  const app = await startApp({ binary: opt.app, name: `bench-signin-${i}` });
  try {
    const mark = await waitFor(
      "the sign-in screen",
      () =>
        app.driver.executeScript(`const m = performance.getEntriesByName("brimo-sign-in-shown")[0];
          return m ? { load: m.startTime, at: performance.timeOrigin + m.startTime } : null;`),
      { timeoutMs: 60_000, intervalMs: 50 },
    );
    return { load: mark.load, process: mark.at - processStartMs(app.pid) };
  } finally {
    await app.stop();
  }
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

const results = [];
for (let i = 0; i < runs; i++) results.push(await once(i));
const load = results.map((r) => r.load);
const proc = results.map((r) => r.process);
console.log(`sign-in screen shown (median of ${runs}):`);
console.log(`  after page load      ${median(load).toFixed(0)} ms   [${load.map((x) => x.toFixed(0)).join(" ")}]`);
console.log(`  after process start  ${median(proc).toFixed(0)} ms   [${proc.map((x) => x.toFixed(0)).join(" ")}]`);

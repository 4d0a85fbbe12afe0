// Process tables from /proc: children, liveness and proportional memory.
import { readdirSync, readFileSync, readlinkSync } from "node:fs";

function stat(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/stat`, "utf8");
    // The command name is in parentheses and may itself hold blanks or parentheses.
    const close = text.lastIndexOf(")");
    const rest = text.slice(close + 2).split(" ");
    return { comm: text.slice(text.indexOf("(") + 1, close), state: rest[0], ppid: Number(rest[1]) };
  } catch {
    return null;
  }
}

/** A process that has ended but is not reaped yet counts as ended. */
export function alive(pid) {
  const s = stat(pid);
  return s !== null && s.state !== "Z" && s.state !== "X";
}

export function childrenOf(pid) {
  const out = [];
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    const s = stat(name);
    if (s && s.ppid === pid && s.state !== "Z") out.push(Number(name));
  }
  return out;
}

export function descendantsOf(pid) {
  const out = [];
  const queue = [pid];
  while (queue.length > 0) {
    const kids = childrenOf(queue.shift());
    out.push(...kids);
    queue.push(...kids);
  }
  return out;
}

export function exePath(pid) {
  try {
    return readlinkSync(`/proc/${pid}/exe`);
  } catch {
    return null;
  }
}

export function commandName(pid) {
  return stat(pid)?.comm ?? null;
}

/** Proportional set size in KiB, or null when the process is gone. */
export function pssKiB(pid) {
  try {
    const m = /^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, "utf8"));
    return m ? Number(m[1]) : null;
  } catch {
    return null;
  }
}

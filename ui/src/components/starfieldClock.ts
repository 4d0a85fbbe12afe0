// One clock for every starfield on the page. The fields redraw in the same animation frame, so the
// page is painted once per tick however many of them are mounted (the shell has two): each painted
// frame has a fixed cost across the host and the web process far above drawing a few dozen dots.
import { FRAME_MS, frames_between, MAX_CATCH_UP_FRAMES, REDRAW_INTERVAL_MS } from "./starfield";
import { host_paints } from "./starfieldBackdrop";

/** Gets how many 60 Hz frames of motion to apply before its field is drawn again. */
export type StarfieldTick = (frames: number) => void;

const listeners = new Set<StarfieldTick>();
let timer: ReturnType<typeof setTimeout> | undefined;
let frame = 0;
// The moment the frames handed out so far reach; the rest of a frame carries over to the next tick,
// so the field keeps its speed whatever the timer's jitter.
let counted = 0;

const hidden = () => document.visibilityState === "hidden";

// A tick waits for the interval, then for the display's next frame: a canvas drawn inside an
// animation frame is painted in that same update, which measured cheaper than drawing from the
// timer itself.
function schedule(): void {
  if (timer !== undefined || frame !== 0 || listeners.size === 0 || hidden()) return;
  timer = setTimeout(() => {
    timer = undefined;
    // The host's painting waits for no display frame; asking for one would wake the page's
    // display clock for nothing.
    if (host_paints()) tick(performance.now());
    else frame = requestAnimationFrame(tick);
  }, REDRAW_INTERVAL_MS);
}

function stop(): void {
  clearTimeout(timer);
  cancelAnimationFrame(frame);
  timer = undefined;
  frame = 0;
}

function tick(now: number): void {
  frame = 0;
  const frames = frames_between(counted, now);
  counted = frames >= MAX_CATCH_UP_FRAMES ? now : counted + frames * FRAME_MS;
  if (frames > 0) for (const listener of [...listeners]) listener(frames);
  schedule();
}

// A hidden or minimised window draws nothing; shown again, the fields go on where they stopped.
function on_visibility(): void {
  if (hidden()) return stop();
  counted = performance.now();
  schedule();
}

/** Calls the listener on every tick while the page is shown; the returned function ends that. */
export function on_starfield_tick(listener: StarfieldTick): () => void {
  if (listeners.size === 0) {
    document.addEventListener("visibilitychange", on_visibility);
    counted = performance.now();
  }
  listeners.add(listener);
  schedule();
  return () => {
    if (!listeners.delete(listener) || listeners.size > 0) return;
    stop();
    document.removeEventListener("visibilitychange", on_visibility);
  };
}

// Draws the sign-in card's shadow once, as the browser draws `box-shadow: 0 24px 80px
// rgba(0, 0, 0, 0.55)` around a 20 px rounded box, into the nine-slice image the card is framed with
// (src/components/card-shadow.png). A blurred shadow is computed anew on every repaint, and the
// starfield repaints the card several times a second; a slice of an image is only copied.
//
//   node tools/card-shadow.mjs        (from ui/, with Debian's Chromium)
//
// Geometry, which styles.css repeats: the box is CORE px square at MARGIN px from every edge, so each
// slice is MARGIN + CORE / 2 - STRETCH / 2 px; the middle STRETCH px are what gets stretched, far
// enough from the corners (more than three standard deviations of the blur) to be the same all along.
import { writeFileSync } from "node:fs";
import { chromium } from "playwright-core";

const CORE = 300;
const MARGIN = 110;
const SIZE = CORE + 2 * MARGIN;
const out = new URL("../src/components/card-shadow.png", import.meta.url);

const args = ["--headless", "--disable-gpu", "--no-first-run"];
if (process.getuid?.() === 0) args.push("--no-sandbox");
const browser = await chromium.launch({ executablePath: process.env.BRIMO_CHROMIUM || "/usr/bin/chromium", args });
try {
  const page = await browser.newPage({ viewport: { width: SIZE, height: SIZE }, deviceScaleFactor: 1 });
  await page.setContent(`<body style="margin:0;background:transparent">
    <div style="position:absolute;left:${MARGIN}px;top:${MARGIN}px;width:${CORE}px;height:${CORE}px;
      border-radius:20px;box-shadow:0 24px 80px rgba(0,0,0,0.55)"></div></body>`);
  const png = await page.screenshot({ omitBackground: true, clip: { x: 0, y: 0, width: SIZE, height: SIZE } });
  writeFileSync(out, png);
  console.log(`${out.pathname}: ${png.length} bytes`);
} finally {
  await browser.close();
}

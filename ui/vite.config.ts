import { readFileSync } from "node:fs";
import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";
import { pageBuildSettings } from "./build-settings.mjs";

const pkg = JSON.parse(readFileSync(new URL("./package.json", import.meta.url), "utf8")) as { version: string };
// The host's build settings, each as the constant __NAME__ (declared in src/vite-env.d.ts).
const settings = Object.fromEntries(
  Object.entries(pageBuildSettings()).map(([name, value]) => [`__${name}__`, JSON.stringify(value)]),
);

// A small entry script that asks the host its first command at once, the interface and each screen in
// chunks of their own loaded from the app's own origin ('self' in the policy's script-src), and one
// style sheet, all with relative paths. No inline script (the policy admits none but by hash), so the
// module-preload polyfill is off.
export default defineConfig({
  base: "./",
  plugins: [react()],
  define: {
    __APP_VERSION__: JSON.stringify(pkg.version),
    ...settings,
  },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    cssCodeSplit: false,
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    rollupOptions: {
      output: {
        assetFileNames: (info) =>
          info.names?.some((n) => n.endsWith(".css")) ? "assets/index-[hash][extname]" : "assets/[name]-[hash][extname]",
      },
    },
  },
  test: {
    environment: "jsdom",
    globals: true,
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
  },
});

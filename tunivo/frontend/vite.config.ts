import { readFileSync } from "node:fs";
import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";

const here = dirname(fileURLToPath(import.meta.url));
const repo = resolve(here, "../..");

// The drives' restart guard comes from the drive link's own header, so the
// page and the program can never disagree about it.
export function restartValue(): number {
  const text = readFileSync(resolve(repo, "serialx/types/drive_commands.h"), "utf8");
  const m = /kRestartValue\s*=\s*(0[xX][0-9a-fA-F]+|\d+)\s*;/.exec(text);
  if (!m) throw new Error("serialx/types/drive_commands.h: kRestartValue not found");
  return Number(m[1]);
}

// Settings supplied with the build (never built-in values); an absent one is "".
function buildSetting(name: string): string {
  return JSON.stringify(process.env[name] ?? "");
}

export const defines = {
  __TUNIVO_RESTART_VALUE__: JSON.stringify(restartValue()),
  __VELOR_ZH_SITE__: buildSetting("VELOR_ZH_SITE"),
  __VELOR_EN_SITE__: buildSetting("VELOR_EN_SITE"),
  __ASSISTANT_SITE__: buildSetting("ASSISTANT_SITE"),
};

export default defineConfig({
  root: here,
  base: "./",
  // Build folders may build the page side by side: each keeps its own cache.
  cacheDir: process.env.TUNIVO_FE_CACHE ?? resolve(here, "node_modules/.vite"),
  plugins: [react()],
  define: defines,
  publicDir: false,
  build: {
    outDir: process.env.TUNIVO_FE_OUT ?? resolve(here, "dist"),
    emptyOutDir: true,
    chunkSizeWarningLimit: 4096,
    reportCompressedSize: false,
  },
  test: {
    include: ["src/**/*_test.{ts,tsx}"],
    environment: "node",
    // Room for the generous condition waits on a loaded machine.
    testTimeout: 20_000,
  },
});

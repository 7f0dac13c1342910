import { dirname, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { defineConfig } from "vite";

const here = dirname(fileURLToPath(import.meta.url));

// The browser test's page: the runtime module and nothing else.
export default defineConfig({
  root: resolve(here, "runtime"),
  base: "./",
  cacheDir: process.env.TUNIVO_FE_CACHE ?? resolve(here, "../node_modules/.vite-e2e"),
  publicDir: false,
  build: {
    outDir: process.env.TUNIVO_FE_OUT ?? resolve(here, "../e2e-dist"),
    emptyOutDir: true,
    reportCompressedSize: false,
  },
});

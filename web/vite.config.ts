import { defineConfig } from "vitest/config";

declare const process: { env: Record<string, string | undefined> };

// The build goes wherever the caller says (the C++ build folder); assets are
// addressed from the root so that both shells serve them at "/assets/...".
export default defineConfig({
  base: "/",
  // The built-in TMDB key of the library page: a build setting, empty unless
  // the build is given one (see web/CMakeLists.txt).
  define: { __ZOZ_BUILTIN_TMDB_KEY__: JSON.stringify(process.env.ZOZ_BUILTIN_TMDB_KEY ?? "") },
  oxc: { jsx: { runtime: "automatic", importSource: "preact" } },
  build: {
    target: "es2022",
    assetsInlineLimit: 0,
    modulePreload: false,
    reportCompressedSize: false,
  },
  test: {
    environment: "jsdom",
    globals: true,
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
    setupFiles: ["src/test-setup.ts"],
    // One jsdom per worker thread, shared by the files it runs: making a
    // fresh one (and a fresh worker) for each file cost five times what
    // the tests themselves do. The set-up file gives each file fresh
    // modules of the product, an empty page and empty storage.
    pool: "threads",
    isolate: false,
    // A bound for a test that hangs, not a measure: a busy machine slows
    // every test alike.
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});

// Runs before each test file. The files of a worker share one page (see
// vite.config.ts), so each starts with fresh modules of the product, an
// empty document and empty storage, and its rendered trees are unmounted
// after each test (the testing library registers that itself only in the
// first file that loads it).
import { cleanup } from "@testing-library/preact";
import { afterAll, afterEach, beforeAll, vi } from "vitest";

vi.resetModules();
beforeAll(() => {
  localStorage.clear();
  sessionStorage.clear();
  document.head.innerHTML = "";
  document.body.innerHTML = "";
});
afterEach(() => cleanup());
// Preact's effects wait for the next frame with a 100 ms timer besides the
// animation frame; a timer still pending when a test file ends would fire
// after its test is gone. Each file waits it out.
afterAll(() => new Promise<void>((done) => setTimeout(done, 150)));

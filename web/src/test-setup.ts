// Preact's effects wait for the next frame with a 100 ms timer besides the
// animation frame; a timer still pending when a test file ends would fire
// after the page's globals are gone. Each file waits it out.
import { afterAll } from "vitest";

afterAll(() => new Promise<void>((done) => setTimeout(done, 150)));

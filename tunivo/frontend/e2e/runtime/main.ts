// A bare page that hands the runtime module to the browser test. Its first
// call goes out while the page is still loading, before any event stream is
// open: its answer must still arrive.
import * as runtime from "../../src/runtime";
import { log } from "../../src/services/logger";

const w = window as unknown as { rt: typeof runtime; log: typeof log; early: Promise<unknown> };
w.rt = runtime;
w.log = log;
w.early = runtime.call("Echo", "early", 1);
document.getElementById("state")!.textContent = "ready";

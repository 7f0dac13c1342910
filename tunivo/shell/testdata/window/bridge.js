// A small stand-in for the front end's runtime module: calls and events over
// the window's message handler, with every check's outcome kept for the report.
export const t = window.__tunivo;
export const events = [];
export const results = [];
// Answers ("r:<id>") and events ("e:<name>") in the order they arrived.
export const order = [];
export const report = {ok: true, problems: []};

export function expect(cond, what) {
  if (!cond) {
    report.ok = false;
    report.problems.push(what);
  }
}

export function post(message) {
  window.webkit.messageHandlers.tunivo.postMessage(JSON.stringify(message));
}

const pending = new Map();
let next = 0;

window.__tunivo_result = (m) => {
  results.push(m);
  order.push("r:" + m.id);
  const p = pending.get(m.id);
  if (!p) return;
  pending.delete(m.id);
  p(m);
};

window.__tunivo_event = (e) => {
  events.push(e);
  order.push("e:" + e.name);
};

// Resolves with the whole result message.
export function call(name, ...args) {
  const id = `c${++next}`;
  return new Promise((resolve) => {
    pending.set(id, resolve);
    post({token: t.token, kind: "call", id, name, args});
  });
}

export const painted = () =>
  new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));

export async function finish() {
  await painted();
  return call("Finish", report);
}

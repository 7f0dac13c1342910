// The system's port listing reads sysfs, where a pseudo-terminal has no
// device; the page is told of the simulated drive's line the way a USB
// adapter would be listed, and everything else comes from the program.
// Runs in the page (addInitScript), so it is self-contained.
export function offerPty(pty) {
  const calls = new Set();
  const origFetch = window.fetch.bind(window);
  window.fetch = (input, init) => {
    try {
      const body = init && typeof init.body === "string" ? JSON.parse(init.body) : null;
      if (body && body.name === "ListCOMs") calls.add(body.id);
    } catch {
      // not a call
    }
    return origFetch(input, init);
  };
  const origAdd = EventSource.prototype.addEventListener;
  EventSource.prototype.addEventListener = function (type, listener, options) {
    if (type !== "result") return origAdd.call(this, type, listener, options);
    return origAdd.call(
      this,
      type,
      (e) => {
        let r;
        try {
          r = JSON.parse(e.data);
        } catch {
          return listener(e);
        }
        if (!r || !calls.has(r.id) || !r.value || typeof r.value !== "object") return listener(e);
        calls.delete(r.id);
        const ports = r.value.ok && r.value.data && typeof r.value.data === "object" ? r.value.data : {};
        const value = { ok: true, data: { ...ports, [pty]: "" } };
        listener(new MessageEvent("result", { data: JSON.stringify({ ...r, value }) }));
      },
      options,
    );
  };
}

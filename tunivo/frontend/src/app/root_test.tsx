// @vitest-environment jsdom
import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FormattedMessage } from "react-intl";

const prog = vi.hoisted(() => ({
  lang: null as null | ((v: unknown) => void),
  listeners: new Map<string, (...a: any[]) => void>(),
  devDpj: null as unknown,
}));

vi.mock("../runtime", () => ({
  EventsOn: (name: string, cb: (...a: any[]) => void) => {
    prog.listeners.set(name, cb);
    return () => prog.listeners.delete(name);
  },
  EventsOff: () => undefined,
  EventsEmit: () => undefined,
  StartRuntime: () => Promise.resolve(),
  LogDebug: () => undefined,
  LogInfo: () => undefined,
  LogWarning: () => undefined,
  LogError: () => undefined,
  call: () => Promise.resolve(undefined),
}));
vi.mock("../binding/app", () => ({
  GetAppLang: () => new Promise((r) => (prog.lang = r)),
  GetOsDpj: async () => "C:/p.tnprj",
  GetDevDPJ: async () => prog.devDpj,
  GetOdVal: async () => null,
}));

import { getIV, getWaveMsg } from "../store";
import { HUB_WAVE, hub } from "../services/hub";
import { setNotifyBackend } from "../services/notify";
import { Root } from "./root";
import { useMcApp } from "./options";

// Conditions are awaited generously: a loaded machine is slow, a fault never passes.
const WAIT = { timeout: 10_000 };

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let seen: ReturnType<typeof useMcApp> | null = null;
function Probe() {
  seen = useMcApp();
  return (
    <span id="probe">
      <FormattedMessage id="common.reloading" />
    </span>
  );
}

let host: HTMLDivElement;
beforeEach(() => {
  host = document.createElement("div");
  host.id = "root";
  document.body.appendChild(host);
  localStorage.setItem("mc_zoom", "oops");
});
afterEach(() => {
  host.remove();
  vi.useRealTimers();
});

describe("Root", () => {
  it("renders nothing before the catalogue is loaded, then the page in that language", async () => {
    const root = createRoot(host);
    await act(async () => root.render(<Root><Probe /></Root>));
    expect(host.querySelector("#probe")).toBeNull();
    await act(async () => prog.lang!({ ok: true, data: "en-US" }));
    await vi.waitFor(() => expect(host.querySelector("#probe")?.textContent).toBe("Refreshing..."), WAIT);
    expect(seen).toMatchObject({ lang: "en-US", zoom: 100, activeMenu: "st", watchPannelWidth: 270, defaultDpj: "C:/p.tnprj" });
    expect(localStorage.getItem("mc_zoom")).toBe("100");

    await act(async () => seen!.setAppOptions({ zoom: 80 }));
    expect(localStorage.getItem("mc_zoom")).toBe("80");
    expect(host.style.transform).toBe("scale(0.8)");
    expect(host.style.width).toBe("125%");

    // The current project is the reply's data, and nothing while none is open.
    prog.devDpj = { ok: true, data: { record: { key: "k1" } } };
    await act(async () => seen!.freshDevDpj());
    expect(seen!.devDpj).toEqual({ record: { key: "k1" } });
    prog.devDpj = { ok: false, data: "NG_DEV_DPJ", data_: null };
    await act(async () => seen!.freshDevDpj());
    expect(seen!.devDpj).toBeNull();

    // The program's reload: a spinner for a second, then a new appId.
    vi.useFakeTimers();
    const before = seen!.appId;
    await act(async () => prog.listeners.get("event:app:reload")!());
    await act(async () => vi.advanceTimersByTime(999));
    expect(seen!.appId).toBe(before);
    await act(async () => vi.advanceTimersByTime(1));
    expect(seen!.appId).not.toBe(before);
    expect(seen!.appId).not.toBe("");
    act(() => root.unmount());
  });

  it("applies the program's value and waveform events for the life of the page", async () => {
    const errors: string[] = [];
    setNotifyBackend({ show: (n) => n.kind === "error" && errors.push(n.description), addMsg: () => undefined });
    const root = createRoot(host);
    await act(async () => root.render(<Root><Probe /></Root>));
    await act(async () => prog.lang!({ ok: true, data: "zh-CN" }));
    await vi.waitFor(() => expect(host.querySelector("#probe")).not.toBeNull(), WAIT);

    prog.listeners.get("event:uart:ivs")!([{ ident: "01606c00", ack: { ok: true, data: 42 } }]);
    expect(getIV("01606c00")).toEqual({ ok: true, data: 42 });

    const heard: unknown[] = [];
    const off = hub.on(HUB_WAVE, (no: number, m: { data: ArrayLike<number> }) => heard.push([no, Array.from(m.data)]));
    const wave = { no: 1, status: 4, data_id: "d1", mode: "continuous", scope_byte: 1, sample_period: 1, samples: 2, ng: "", finished: false, process: null };
    prog.listeners.get("event:uart:wave")!(1, { ...wave, data: [1, 2], fault_code: 0 });
    prog.listeners.get("event:uart:wave")!(1, { ...wave, data: [3], fault_code: 2 });
    // Announced on a later turn, with the samples gathered so far.
    expect(heard).toEqual([]);
    await vi.waitFor(() => expect(heard).toEqual([[1, [1, 2]], [1, [1, 2, 3]]]), WAIT);
    expect(getWaveMsg(1)?.total).toBe(3);
    expect(errors).toEqual(["运行期间采样配置发生变化"]);
    off();
    act(() => root.unmount());
    // Gone with the page.
    expect(prog.listeners.has("event:uart:ivs")).toBe(false);
  });
});

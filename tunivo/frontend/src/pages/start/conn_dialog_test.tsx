// @vitest-environment jsdom
import { act } from "react";
import { createRoot, type Root } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// What the program answers: the port list, the repair check's answer for a
// port (the port when its adapter needs the repair tool) and the repair's.
const prog = vi.hoisted(() => ({
  needsRepair: "",
  repair: { ok: false, data: "not supported: the serial driver repair tool exists only for Windows" } as { ok: boolean; data: unknown },
  calls: [] as [string, ...unknown[]][],
}));
vi.mock("../../runtime", () => ({
  EventsOn: () => () => undefined,
  EventsOff: () => undefined,
  EventsEmit: () => undefined,
  LogDebug: () => undefined,
  LogInfo: () => undefined,
  LogWarning: () => undefined,
  LogError: () => undefined,
  call: () => Promise.resolve(undefined),
}));
vi.mock("../../binding/app", () => {
  const rec =
    (name: string, answer: (...a: unknown[]) => unknown) =>
    async (...a: unknown[]) => {
      prog.calls.push([name, ...a]);
      return answer(...a);
    };
  return {
    ListCOMs: rec("ListCOMs", () => ({ ok: true, data: { COM3: "USB-SERIAL CH9102" } })),
    ScanDTXs: rec("ScanDTXs", () => ({ ok: true, data: null })),
    StopScan: rec("StopScan", () => ({ ok: true, data: null })),
    GetRM517K28DriverCOM: rec("GetRM517K28DriverCOM", () => ({ ok: true, data: prog.needsRepair })),
    UpdateDriver: rec("UpdateDriver", () => prog.repair),
    ScanBlueDevices: rec("ScanBlueDevices", () => ({ ok: true, data: null })),
    StopScanBlueDevices: rec("StopScanBlueDevices", () => ({ ok: true, data: null })),
    GetDatsOption: rec("GetDatsOption", () => ({ ok: true, data: [] })),
    GetDefaultDatByMach: rec("GetDefaultDatByMach", () => ({ ok: true, data: "" })),
  };
});

import { initIntlFN } from "../../app/lang";
import { ConnDialog } from "./conn_dialog";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const WAIT = { timeout: 10_000 };
let host: HTMLDivElement;
let root: Root;
beforeEach(async () => {
  await initIntlFN("zh-CN");
  host = document.createElement("div");
  document.body.appendChild(host);
  prog.calls = [];
});
afterEach(async () => {
  await act(async () => root.unmount());
  host.remove();
  document.body.innerHTML = "";
});

const names = () => prog.calls.map((c) => c[0]);
const button = (text: string) =>
  [...document.querySelectorAll<HTMLButtonElement>(".ant-modal-confirm button")].find((b) => b.textContent?.replace(/\s/g, "") === text);

async function openAndScan() {
  root = createRoot(host);
  await act(async () => {
    root.render(<ConnDialog open conn={{ conn_type: "RS232", com: "COM3" }} onCancel={() => undefined} onResult={() => undefined} />);
  });
  await vi.waitFor(() => expect(names()).toContain("ListCOMs"), WAIT);
  await act(async () => document.querySelector<HTMLButtonElement>('[data-testid="scan-start"]')!.click());
  await vi.waitFor(() => expect(names()).toContain("GetRM517K28DriverCOM"), WAIT);
}

describe("the connection dialog's scan runs the driver-repair check first", () => {
  it("a port that needs no repair is scanned", async () => {
    prog.needsRepair = "";
    await openAndScan();
    await vi.waitFor(() => expect(names()).toContain("ScanDTXs"), WAIT);
    expect(prog.calls.find((c) => c[0] === "GetRM517K28DriverCOM")).toEqual(["GetRM517K28DriverCOM", "COM3"]);
    expect(names().indexOf("GetRM517K28DriverCOM")).toBeLessThan(names().indexOf("ScanDTXs"));
    expect(document.querySelector(".ant-modal-confirm")).toBeNull();
  });

  it("a port whose adapter needs repair is not scanned when the repair is cancelled", async () => {
    prog.needsRepair = "COM3";
    await openAndScan();
    await vi.waitFor(() => expect(button("取消")).toBeTruthy(), WAIT);
    await act(async () => button("取消")!.click());
    expect(names()).not.toContain("UpdateDriver");
    expect(names()).not.toContain("ScanDTXs");
  });

  // The repair this platform lacks fails: the prompt stays, and the scan waits.
  it("a failed repair keeps the prompt and does not scan", async () => {
    prog.needsRepair = "COM3";
    await openAndScan();
    await vi.waitFor(() => expect(button("一键修复")).toBeTruthy(), WAIT);
    await act(async () => button("一键修复")!.click());
    await vi.waitFor(() => expect(button("一键修复")?.classList.contains("ant-btn-loading")).toBe(false), WAIT);
    expect(prog.calls.filter((c) => c[0] === "UpdateDriver")).toEqual([["UpdateDriver", "COM3"]]);
    expect(document.querySelector(".ant-modal-confirm")?.className).not.toMatch(/leave/);
    await act(async () => button("取消")!.click());
    expect(names()).not.toContain("ScanDTXs");
  });
});

import { describe, expect, it } from "vitest";
import { blueReason, blueResult, blueView, choosable, moduleText, type BlueDevice } from "./blue";

describe("the Bluetooth panel's lists", () => {
  const ok: BlueDevice = { no: 1001, name: "TD3", dat: "1.12.0.2", ng: "", hi_boot: "", ble_addr: "AA:BB:CC:DD:EE:01", ble_name: "TD3-BLE" };
  it("parts found drives from failures", () => {
    const cases: [BlueDevice, "found" | "failures", string][] = [
      [ok, "found", ""],
      [{ ...ok, hi_boot: "Bootloader" }, "failures", "ble.reason.noFirmware"],
      [{ ...ok, ng: "CANT_CONNECT" }, "failures", "ble.reason.cantConnect"],
      [{ ...ok, ng: "CANT_DTX_INFO" }, "failures", "ble.reason.cantInfo"],
      [{ ...ok, ng: "NG_DTX" }, "failures", "NG_DTX"],
    ];
    for (const [d, where, reason] of cases) {
      const v = blueView([d]);
      expect(v[where]).toEqual([d]);
      if (where === "failures") {
        const r = blueReason(d);
        expect("id" in r ? r.id : r.text).toBe(reason);
      }
    }
    expect(blueView(null)).toEqual({ found: [], failures: [] });
  });
  it("chooses only drives with a DAT, as a Bluetooth connection", () => {
    expect(choosable(ok)).toBe(true);
    expect(choosable({ ...ok, dat: "" })).toBe(false);
    expect(moduleText(ok)).toBe("TD3-BLE AA:BB:CC:DD:EE:01");
    expect(blueResult(ok)).toEqual({ dtxs: [ok], conn: { conn_type: "bluetooth", ble_addr: "AA:BB:CC:DD:EE:01" } });
  });
});

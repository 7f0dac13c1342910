import { describe, expect, it } from "vitest";
import { OD } from "../../../services/od";
import { cardFields } from "./device_card";

const ok = (data: unknown) => ({ ok: true, data });
const ng = (data: unknown) => ({ ok: false, data });
const dtx = { name: "TD3-2R8", sn: "PRJ-SN", mach: 0x3056 };

describe("device card", () => {
  it.each([
    ["a fault shows the error code while status bit 3 is set", { [OD.statusWord]: ok(0x0238), [OD.errorCode]: ok(0x7305) }, "0x7305", true],
    ["no fault without bit 3, whatever the error object holds", { [OD.statusWord]: ok(0x0237), [OD.errorCode]: ok(0x7305) }, null, true],
    ["a failed status word is offline and no fault", { [OD.statusWord]: ng("DISCONNECTED"), [OD.errorCode]: ok(0x7305) }, null, false],
  ])("%s", (_n, ivs, error, online) => {
    const f = cardFields(dtx, ivs as never);
    expect(f.error).toBe(error);
    expect(f.online).toBe(online);
  });

  it("takes the drive's identity, else the project's", () => {
    const live = cardFields(dtx, { [OD.deviceName]: ok("TD3-4R5"), [OD.hardwareSerial]: ok("DRV-SN"), [OD.machineType]: ok(0x3156) } as never);
    expect([live.model, live.sn, live.motor]).toEqual(["TD3-4R5", "DRV-SN", "V1"]);
    const stored = cardFields(dtx, { [OD.deviceName]: ng("0x06020000"), [OD.hardwareSerial]: ok("") } as never);
    expect([stored.model, stored.sn, stored.motor]).toEqual(["TD3-2R8", "PRJ-SN", "V0"]);
  });
});

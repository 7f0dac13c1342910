// @vitest-environment jsdom
import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

// What the program answers: the DAT names in list order, and the standard
// DAT of each model (a model with a user code falls back to its base, as
// the program's mapping does).
const prog = vi.hoisted(() => ({
  names: null as string[] | null,
  std: {} as Record<string, string>,
}));
vi.mock("../binding/app", () => ({
  GetDatsOption: async () =>
    prog.names ? { ok: true, data: prog.names.map((n) => ({ label: n, value: n, disabled: false })) } : { ok: false, data: "x" },
  GetDefaultDatByMach: async (mach: string) => ({ ok: true, data: prog.std[mach] ?? "" }),
}));

import { DatSelect } from "./dat_select";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const NAMES = ["1.12.0.2", "1.12.3.1", "1.12.0.5", "1.10.3.1"];
const STD = { "TD3-4R5": "1.12.0.2", "TD3-4R5-3": "1.12.0.2", "TD3-4R5-9": "1.12.0.2" };

let host: HTMLDivElement;
beforeEach(() => {
  host = document.createElement("div");
  document.body.appendChild(host);
  prog.names = NAMES;
  prog.std = STD;
});
afterEach(() => host.remove());

async function mount(name: string, value: string, userCode?: number) {
  const changes: string[] = [];
  const root = createRoot(host);
  await act(async () => {
    root.render(<DatSelect name={name} value={value} userCode={userCode} onChange={(d) => changes.push(d)} />);
  });
  return { changes, root };
}

describe("DAT selector of a device", () => {
  it.each([
    ["a standard model takes the last standard DAT of its family", "TD3-4R5", "1.12.0.2", undefined, ["1.12.0.5"], false],
    ["a model named with a user code takes that code's DAT", "TD3-4R5-3", "1.12.0.2", undefined, ["1.12.3.1"], false],
    ["a given user code decides over the name", "TD3-4R5-3", "1.12.0.2", 0, ["1.12.0.5"], false],
    ["a user code without a DAT leaves the device without one", "TD3-4R5-9", "1.12.0.2", undefined, [""], true],
    ["an unknown model is given no DAT", "XY-1", "", undefined, [], true],
    ["an unknown model loses a DAT that is not listed", "XY-1", "9.9.9.9", undefined, [""], true],
    ["an unknown model keeps a DAT chosen past the warning", "XY-1", "1.10.3.1", undefined, [], false],
  ])("%s", async (_why, name, value, userCode, want, unsupported) => {
    const { changes, root } = await mount(name, value, userCode);
    expect(changes).toEqual(want);
    expect(!!host.querySelector('[data-testid="dat-unsupported"]')).toBe(unsupported);
    await act(async () => root.unmount());
  });

  it("changes nothing while the DAT names cannot be had", async () => {
    prog.names = null;
    const { changes, root } = await mount("TD3-4R5-9", "1.12.0.2");
    expect(changes).toEqual([]);
    expect(host.querySelector('[data-testid="dat-unsupported"]')).toBeNull();
    await act(async () => root.unmount());
  });
});

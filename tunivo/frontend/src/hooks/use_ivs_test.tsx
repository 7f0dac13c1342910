// @vitest-environment jsdom
import { act } from "react";
import { createRoot } from "react-dom/client";
import { describe, expect, it, vi } from "vitest";

vi.mock("../binding/app", () => ({ GetOdVal: async () => null }));

import { ivStore } from "../store";
import { useIVs, type IvMap } from "./use_ivs";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const renders: IvMap[] = [];
function Screen({ nos, ods }: { nos: number[]; ods: number[] }) {
  renders.push(useIVs(nos, ods));
  return null;
}

const item = (ident: string, data: unknown, ok = true) => ({ ident, ack: { ok, data } });
const turn = () => new Promise((r) => setTimeout(r, 0));

describe("useIVs", () => {
  it("re-renders only when one of its own values changed", async () => {
    ivStore.clear();
    const host = document.createElement("div");
    const root = createRoot(host);
    await act(async () => root.render(<Screen nos={[1]} ods={[0x606c00, 0x604100]} />));
    const start = renders.length;
    expect(renders.at(-1)).toEqual({ [0x606c00]: undefined, [0x604100]: undefined });

    // Another device's value and an unchanged value render nothing.
    await act(async () => {
      ivStore.apply([item("02606c00", 5)]);
      await turn();
    });
    expect(renders.length).toBe(start);

    await act(async () => {
      ivStore.apply([item("01606c00", 5)]);
      await turn();
    });
    expect(renders.length).toBe(start + 1);
    expect(renders.at(-1)![0x606c00]).toEqual({ ok: true, data: 5 });

    await act(async () => {
      ivStore.apply([item("01606c00", 5)]);
      await turn();
    });
    expect(renders.length).toBe(start + 1);

    // A snapshot asks every screen to look again.
    await act(async () => {
      ivStore.loadRecords({ 1: { [0x604100]: 0x237 } });
      await turn();
    });
    expect(renders.at(-1)![0x604100]).toEqual({ ok: true, data: 0x237 });
    act(() => root.unmount());
  });
});

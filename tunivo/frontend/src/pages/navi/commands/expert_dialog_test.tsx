// @vitest-environment jsdom
import { act } from "react";
import { createRoot } from "react-dom/client";
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";

// The program's side: it alone knows the passphrase and the token it issues.
const prog = vi.hoisted(() => ({
  pass: "correct horse" as string | null,
  token: "9f2c-opaque",
  calls: [] as [string, string][],
}));
vi.mock("../../../binding/app", () => ({
  VerifyExpertPass: async (entry: string, token: string) => {
    prog.calls.push([entry, token]);
    if (prog.pass !== null && entry !== "" && entry === prog.pass) return { ok: true, data: prog.token };
    if (prog.pass !== null && entry === "" && token === prog.token) return { ok: true, data: prog.token };
    return { ok: false, data: "NG_PWD" };
  },
}));
const options = vi.hoisted(() => ({ set: [] as unknown[] }));
vi.mock("../../../app/options", () => ({
  useMcApp: () => ({ setAppOptions: (o: unknown) => options.set.push(o) }),
}));

import { initIntlFN } from "../../../app/lang";
import { ExpertDialog, REMEMBER_KEY } from "./expert_dialog";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let host: HTMLDivElement;
beforeAll(() => initIntlFN("zh-CN"));
beforeEach(() => {
  host = document.createElement("div");
  document.body.appendChild(host);
  localStorage.clear();
  prog.pass = "correct horse";
  prog.calls = [];
  options.set = [];
});
afterEach(() => {
  host.remove();
  document.body.innerHTML = "";
});

const flush = () => act(async () => new Promise((r) => setTimeout(r, 0)));

async function mount() {
  const done: boolean[] = [];
  const root = createRoot(host);
  await act(async () => root.render(<ExpertDialog open onDone={(g) => done.push(g)} />));
  await flush();
  return { done, root };
}

function byTest(id: string): HTMLElement | null {
  return document.querySelector(`[data-testid="${id}"]`);
}

async function type(id: string, text: string) {
  const input = byTest(id) as HTMLInputElement;
  const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!;
  await act(async () => {
    setter.call(input, text);
    input.dispatchEvent(new Event("input", { bubbles: true }));
  });
}

async function click(id: string) {
  await act(async () => (byTest(id) as HTMLElement).click());
  await flush();
}

describe("expert mode", () => {
  it.each([
    ["remembered", true, "9f2c-opaque"],
    ["not remembered", false, null],
  ])("the right passphrase grants it; %s keeps only the program's token", async (_w, remember, stored) => {
    localStorage.setItem(REMEMBER_KEY, "stale");
    prog.token = "9f2c-opaque";
    const { done, root } = await mount();
    if (!remember) await click("expert-remember");
    await type("expert-passphrase", "correct horse");
    await click("expert-confirm");
    expect(done).toEqual([true]);
    expect(options.set).toEqual([{ app_admin: true }]);
    expect(localStorage.getItem(REMEMBER_KEY)).toBe(stored);
    expect(JSON.stringify({ ...localStorage })).not.toContain("correct horse");
    await act(async () => root.unmount());
  });

  it.each([
    ["", "请填写口令", 0],
    ["wrong", "口令错误", 1],
  ])("entry %j is refused with its text", async (entry, text, asked) => {
    const { done, root } = await mount();
    if (entry) await type("expert-passphrase", entry);
    await click("expert-confirm");
    expect(done).toEqual([]);
    expect(byTest("expert-error")?.textContent).toBe(text);
    expect(prog.calls.length).toBe(asked);
    await act(async () => root.unmount());
  });

  it("a remembered token grants it without the dialog; a stale one is dropped", async () => {
    localStorage.setItem(REMEMBER_KEY, "9f2c-opaque");
    const first = await mount();
    expect(first.done).toEqual([true]);
    expect(byTest("expert-passphrase")).toBeNull();
    expect(prog.calls).toEqual([["", "9f2c-opaque"]]);
    await act(async () => first.root.unmount());

    prog.token = "after-a-new-setting";
    const second = await mount();
    expect(second.done).toEqual([]);
    expect(byTest("expert-passphrase")).not.toBeNull();
    expect(localStorage.getItem(REMEMBER_KEY)).toBeNull();
    await act(async () => second.root.unmount());
  });
});

// @vitest-environment jsdom
import { act } from "react";
import { createRoot } from "react-dom/client";
import { beforeAll, describe, expect, it, vi } from "vitest";
import { initIntlFN } from "../../../app/lang";
import { TabBoundary } from "./tab_screen";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

function Broken(): never {
  throw new Error("screen failed");
}

describe("a tab's screen that fails while rendering", () => {
  beforeAll(async () => {
    await initIntlFN("zh-CN");
  });

  it("shows the crash text in its own tab only", async () => {
    const el = document.createElement("div");
    const quiet = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const root = createRoot(el);
    await act(async () =>
      root.render(
        <>
          <section id="a">
            <TabBoundary>
              <Broken />
            </TabBoundary>
          </section>
          <section id="b">
            <TabBoundary>
              <p>still here</p>
            </TabBoundary>
          </section>
        </>,
      ),
    );
    expect(el.querySelector("#a")?.textContent).toContain("喔唷，崩溃啦!");
    expect(el.querySelector("#b")?.textContent).toBe("still here");
    await act(async () => root.unmount());
    quiet.mockRestore();
  });
});

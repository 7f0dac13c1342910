import { describe, expect, it } from "vitest";
import { MAX_FILE_BYTES, feedbackMessage, refuseChosen } from "./feedback";
import { PANEL_MIN, dragRect, foldedRect, initialRect, resizeRect } from "./panel_geometry";
import { compareVersions, downloadPercent, parseReleaseLog } from "./versions";

describe("versions", () => {
  it.each([
    ["2.10.0", "2.9.5", 1],
    ["1.0", "1.0.0", 0],
    ["1.4.14", "1.4.8", 1],
    ["1.2.9.1", "1.2.9", 1],
    ["1.3.0-beta", "1.3.0", 0],
    ["0.9.0", "1.0.0", -1],
  ])("%s against %s", (a, b, sign) => {
    expect(Math.sign(compareVersions(a, b))).toBe(sign);
  });

  it("orders the notes newest first and keeps markup as text", () => {
    const log = JSON.stringify({
      "2.9.5": { created_at: "2026-01-02", description: "a<br>b<BR/>c <b>x</b>", feat: ["f1"], fix: [] },
      "2.10.0": { created_at: "2026-02-03", description: "<img src=x onerror=alert(1)>" },
    });
    const notes = parseReleaseLog(log)!;
    expect(notes.map((n) => n.version)).toEqual(["2.10.0", "2.9.5"]);
    expect(notes[0].description).toBe("<img src=x onerror=alert(1)>");
    expect(notes[1].description).toBe("a\nb\nc <b>x</b>");
    expect(notes[1].lists).toEqual([
      { key: "feat", items: ["f1"] },
      { key: "fix", items: [] },
    ]);
  });

  it.each([
    ["", []],
    ["not json", null],
    ["[1]", null],
  ])("release log %j", (text, want) => {
    expect(parseReleaseLog(text)).toEqual(want);
  });

  it.each([
    [0, 0, null],
    [5, 0, null],
    [1, 3, 33],
    [2, 3, 67],
    [10, 10, 100],
  ])("progress %d of %d", (done, total, want) => {
    expect(downloadPercent(done, total)).toBe(want);
  });
});

describe("feedback files", () => {
  const f = (path: string, size: number) => ({ name: path, path, size });
  it.each([
    ["exactly the limit", f("/a.png", MAX_FILE_BYTES), [], null],
    ["one byte over", f("/a.png", MAX_FILE_BYTES + 1), [], "update.feedback.tooLarge"],
    ["listed already", f("/a.png", 10), [f("/a.png", 10)], "update.feedback.listed"],
    ["same name elsewhere", f("/b/a.png", 10), [f("/a.png", 10)], null],
  ])("%s", (_, file, listed, want) => {
    expect(refuseChosen("pic", file, listed)?.id ?? null).toBe(want);
  });

  it("sends the logs only with a fault report", () => {
    const form = { type: "demand" as const, desc: "d", contact: "c", pics: [f("/p", 1)], attachment: null, withLog: true };
    expect(feedbackMessage(form, "1.0.0", "RS232")).toEqual({
      type: "demand",
      desc: "d",
      contact: "c",
      pics: ["/p"],
      attachment: "",
      withLog: false,
      version: "1.0.0",
      connect_type: "RS232",
    });
    expect(feedbackMessage({ ...form, type: "bug" }, "1.0.0", "").withLog).toBe(true);
  });
});

describe("assistant panel", () => {
  it.each([
    [{ width: 1600, height: 900 }, { left: 1210, top: 155, width: 380, height: 675 }],
    [{ width: 300, height: 100 }, { left: 10, top: 10, width: 280, height: 20 }],
    [{ width: 390, height: 500 }, { left: 10, top: 55, width: 370, height: 375 }],
  ])("first place in %j", (win, want) => {
    expect(initialRect(win)).toEqual(want);
  });

  const win = { width: 1000, height: 800 };
  const r = { left: 500, top: 100, width: 400, height: 600 };
  it.each([
    [-900, -900, 0, 0],
    [900, 900, 600, 200],
    [10, 20, 510, 120],
  ])("dragged by %d,%d stays inside", (dx, dy, left, top) => {
    expect(dragRect(r, dx, dy, win)).toEqual({ ...r, left, top });
  });

  it.each([
    ["w", 300, 0, { left: 600, top: 100, width: PANEL_MIN.width, height: 600 }],
    ["w", -900, 0, { left: 0, top: 100, width: 900, height: 600 }],
    ["n", 0, 500, { left: 500, top: 200, width: 400, height: PANEL_MIN.height }],
    ["se", 900, 900, { left: 500, top: 100, width: 500, height: 700 }],
    ["ne", -200, -200, { left: 500, top: 0, width: PANEL_MIN.width, height: 700 }],
  ])("edges %s by %d,%d", (edges, dx, dy, want) => {
    expect(resizeRect(r, edges, dx, dy, win)).toEqual(want);
  });

  it("folds to a button at the lower right corner", () => {
    expect(foldedRect(r)).toEqual({ left: 870, top: 670, width: 30, height: 30 });
  });
});

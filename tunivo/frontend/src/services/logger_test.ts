import { describe, expect, it } from "vitest";
import { formatLine, PageLogger } from "./logger";

describe("page log lines", () => {
  it.each([
    [{ od: 0x2ffe00, value: 918273 }, "od = 3145216 value = <redacted>"],
    [{ od: "2FFE00", data: 918273 }, "od = 2FFE00 data = <redacted>"],
    [{ od: 0x2ffe00, iv: "918273" }, "od = 3145216 iv = <redacted>"],
    [{ od: 0x230008, value: 5 }, "od = 2293768 value = 5"],
    [{ password: "s3cret" }, "password = <redacted>"],
    [{ pwd: "tok" }, "pwd = <redacted>"],
    [{ token: "tok" }, "token = <redacted>"],
    [{ com: "/dev/pts/3" }, "com = /dev/pts/3"],
  ])("%j", (attrs, want) => {
    expect(formatLine("UI", "write", attrs)).toBe(`[UI] write: ${want}`);
  });

  it("sends the redacted line to the program", () => {
    const sent: string[] = [];
    const sink = (l: string) => sent.push(l);
    new PageLogger("UI", { debug: sink, info: sink, warn: sink, error: sink }).info("write", { od: 0x2ffe00, value: 4711 });
    expect(sent).toEqual(["[UI] write: od = 3145216 value = <redacted>"]);
  });
});

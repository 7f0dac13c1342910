import { beforeAll, describe, expect, it } from "vitest";
import { initIntlFN } from "../app/lang";
import { formatLine } from "./logger";
import { setNotifyBackend } from "./notify";
import { isAbsentReply, messageText, opReplyMessage, replyView, unwrap, type Message } from "./reply";
import { bit, bits, compareVersionsDesc, round4, setBit, textToNumber, valueToText } from "./values";

beforeAll(async () => {
  await initIntlFN("zh-CN");
});

describe("replyView", () => {
  it.each([
    ["missing", undefined, {}, { text: "-", error: false }],
    ["abort code with a note", { ok: false, data: "0x06020000" }, {}, {
      text: "索引不存在", error: true, tooltip: "索引不存在(注:无效索引，对象字典中不存在该对象)" }],
    ["table text without a note", { ok: false, data: "NG_TIMEOUT" }, {}, { text: "响应超时", error: true, tooltip: "响应超时" }],
    ["text outside the table", { ok: false, data: "boom" }, {}, { text: "错误", error: true, tooltip: "错误:boom" }],
    ["an inherited name is no table entry", { ok: false, data: "toString" }, {}, {
      text: "错误", error: true, tooltip: "错误:toString" }],
    ["plain value", { ok: true, data: 1234 }, {}, { text: "1234", error: false }],
    ["hexadecimal", { ok: true, data: 0x2ab }, { hex: true }, { text: "2AB", error: false }],
    ["negative as hexadecimal", { ok: true, data: -1 }, { hex: true }, { text: "FFFFFFFF", error: false }],
    ["rendered", { ok: true, data: 2 }, { render: (v: number) => `${v * 10} rpm` }, { text: "20 rpm", error: false }],
  ])("%s", (_n, reply, opts, want) => {
    expect(replyView(reply as never, opts)).toEqual(want);
  });
});

describe("operation replies", () => {
  it.each([
    ["NG_DPJ_EXT", "非.tnprj工程文件"],
    ["Serial port busy", "串口已被占用"],
    ["", "获取数据失败"],
    [undefined, "获取数据失败"],
    ["NG_TIMEOUT", "响应超时"],
    ["something else", "something else"],
  ])("%j shows %j", (text, want) => {
    expect(messageText(opReplyMessage(text))).toBe(want);
  });

  it("knows the replies that mean an absent object", () => {
    expect(["0x06020000", "0x06090011", "NO_IX", "DISCONNECTED", "NG_TIMEOUT", 5].map(isAbsentReply)).toEqual([
      true, true, true, true, false, false,
    ]);
  });
});

describe("unwrap", () => {
  it.each([
    ["ok", { ok: true, data: 7 }, "msg", 7, []],
    ["failure with a message", { ok: false, data: "NG_TIMEOUT" }, "读取失败", undefined, ["读取失败"]],
    ["failure with the reply's own text", { ok: false, data: "NG_TIMEOUT" }, "", undefined, ["响应超时"]],
    ["failure, silently", { ok: false, data: "NG_TIMEOUT" }, undefined, undefined, []],
    ["no reply", null, "", undefined, [""]],
  ])("%s", (_n, reply, message, want, shown) => {
    const seen: string[] = [];
    const got = unwrap(reply as never, message, (m: Message) => seen.push(messageText(m)));
    expect(got).toBe(want);
    expect(seen).toEqual(shown);
  });
});

describe("unwrap without a notifier", () => {
  it("tells the failure through the page's error notification", () => {
    const shown: string[] = [];
    setNotifyBackend({ show: (n) => shown.push(`${n.kind}:${n.description}`), addMsg: () => undefined });
    expect(unwrap({ ok: false, data: "0x06090011" }, "")).toBeUndefined();
    expect(shown).toEqual(["error:子索引不存在(注:无效子索引)"]);
  });
});

describe("value helpers", () => {
  it("reads and changes single bits", () => {
    expect([bit(0x200, 9), bit(0x1ff, 9), bit(0x80000000, 31), bit(-1, 0), bit(-2, 0), bit(-0x8000, 15)]).toEqual([
      1, 0, 1, 1, 0, 1,
    ]);
    expect([setBit(0, 3, true), setBit(8, 3, false), setBit(8, 3, true), setBit(0x7fffffff, 31, true)]).toEqual([
      8, 0, 8, 0xffffffff,
    ]);
    // A negative Integer16 keeps its other bits.
    expect([setBit(-1, 0, false), setBit(-2, 0, true)]).toEqual([-2, -1]);
    expect(bits(5)).toEqual([1, 0, 1, 0, 0, 0, 0, 0]);
    expect(bits(0x1ff, 4)).toEqual([1, 1, 1, 1, 1, 1, 1, 1, 1]);
    expect(bits(-2, 16)).toEqual([0, ...new Array(15).fill(1)]);
  });

  it.each([
    [0x34333231, "Unsigned32", "1234"],
    [0x00003231, "Unsigned32", "12"],
    [0x34333231, "Unsigned16", "12"],
    [0x41, "Integer8", "A"],
    [0, "Unsigned32", ""],
    [-1, "Integer8", "\u00ff"],
    [NaN, "Unsigned32", ""],
    ["x" as unknown as number, "Unsigned32", ""],
  ])("%d as %s reads %j", (v, type, want) => {
    expect(valueToText(v, type)).toBe(want);
  });

  it("turns text into a number little-endian", () => {
    expect(textToNumber("1234")).toBe(0x34333231);
    expect(textToNumber("")).toBe(0);
  });

  it("rounds to 4 decimals and orders versions newest first", () => {
    expect([round4(1.23456), round4(2), round4(-0.00004)]).toEqual([1.2346, 2, -0]);
    expect(["1.2.10", "1.10.0-beta", "1.2.9", "1.2"].sort(compareVersionsDesc)).toEqual([
      "1.10.0-beta", "1.2.10", "1.2.9", "1.2",
    ]);
  });
});

describe("page log lines", () => {
  it.each([
    ["UI", "open project", undefined, "[UI] open project:"],
    ["Wave", "start", { no: 1, ods: [1, 2], cfg: { a: "b" }, err: new Error("x") }, '[Wave] start: no = 1 ods = [1,2] cfg = {"a":"b"} err = x'],
  ])("%s %s", (area, msg, attrs, want) => {
    expect(formatLine(area, msg, attrs)).toBe(want);
  });
});

import { beforeAll, beforeEach, describe, expect, it } from "vitest";
import { initIntlFN } from "../app/lang";
import { checkReply, notifyError, notifySuccess, notifyWarning, setNotifyBackend, type NoticeArgs, type SysMsg } from "./notify";

let shown: NoticeArgs[] = [];
let kept: SysMsg[] = [];
beforeAll(async () => {
  await initIntlFN("zh-CN");
});
beforeEach(() => {
  shown = [];
  kept = [];
  setNotifyBackend({ show: (n) => shown.push(n), addMsg: (m) => kept.push(m) });
});

describe("notifications", () => {
  it("errors last 2 s at the bottom left and are kept in the message list", () => {
    notifyError(["索引不存在", "无效索引"]);
    notifyError("x", { duration: 5, key: "k" });
    expect(shown.map((n) => [n.kind, n.title, n.description, n.duration, n.key, n.placement])).toEqual([
      ["error", "错误", "索引不存在(注:无效索引)", 2, undefined, "bottomLeft"],
      ["error", "错误", "x", 5, "k", "bottomLeft"],
    ]);
    expect(kept.map((m) => m.text)).toEqual(["索引不存在(注:无效索引)", "x"]);
    expect(kept[0].date).toMatch(/^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$/);
    expect(kept[0].id).not.toBe(kept[1].id);
  });

  it("successes and warnings last 1 s and are not kept", () => {
    notifySuccess();
    notifyWarning("w");
    expect(shown.map((n) => [n.title, n.description, n.duration])).toEqual([
      ["成功", "操作成功", 1],
      ["警告", "w", 1],
    ]);
    expect(kept).toEqual([]);
  });

  it.each([
    ["ok with data", { ok: true, data: 5 }, {}, 5, "操作成功"],
    ["ok without data", { ok: true, data: null }, {}, true, "操作成功"],
    ["ok, effective after restart", { ok: true, data: null }, { needsRestart: true }, true, "下发成功，需要保存并重启后生效"],
    ["failure", { ok: false, data: "NG_TIMEOUT" }, {}, undefined, "响应超时"],
    ["no reply at all", null, {}, undefined, "获取数据失败"],
  ])("checkReply: %s", (_n, reply, opts, want, text) => {
    expect(checkReply(reply as { ok: boolean; data: unknown }, opts)).toBe(want);
    expect(shown.map((n) => n.description)).toEqual([text]);
  });
});

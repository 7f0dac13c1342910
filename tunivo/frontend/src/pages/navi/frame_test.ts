import { describe, expect, it } from "vitest";
import { visibleGroups } from "./fn_bar";
import { baudLabel, fdRateText, linkLevel, qualityLines, throughputText } from "./link_quality";
import { zoomIn, zoomOut } from "./zoom_steps";
import { codesOf, parseFunctions } from "./workspace/func_tree";

describe("zoom steps", () => {
  it.each([
    // zoom, "+", "−"
    [100, 110, 90],
    [25, 33, 25],
    [300, 300, 250],
    [67, 75, 50],
    // Off the list: "+" starts again at 25, "−" takes the step below.
    [105, 25, 100],
    [10, 25, 25],
    [400, 25, 300],
  ])("%d%% gives %d on + and %d on −", (zoom, up, down) => {
    expect(zoomIn(zoom)).toBe(up);
    expect(zoomOut(zoom)).toBe(down);
  });
});

describe("link quality level", () => {
  it.each([
    ["disconnected, even with a good report", false, { delay: 1, packet_loss: 0 }, "0"],
    ["connected, no report yet", true, null, "4"],
    ["loss above 2", true, { delay: 1, packet_loss: 2.01 }, "1"],
    ["loss of exactly 2", true, { delay: 1, packet_loss: 2 }, "2"],
    ["loss above 1 beats a long delay", true, { delay: 50, packet_loss: 1.5 }, "2"],
    ["loss of exactly 1, long delay", true, { delay: 20.5, packet_loss: 1 }, "3"],
    ["delay of exactly 20", true, { delay: 20, packet_loss: 0 }, "4"],
  ] as const)("%s", (_name, connected, q, level) => {
    expect(linkLevel(connected, q)).toBe(level);
  });
});

describe("throughput and rate texts", () => {
  it.each([
    [0, "0.00 Byte/s"],
    [1023, "1023.00 Byte/s"],
    [1024, "1.00 KB/s"],
    [1048575, "1024.00 KB/s"],
    [1048576, "1.00 MB/s"],
    [3333, "3.25 KB/s"],
    [undefined, "0.00 Byte/s"],
  ])("%s bytes per second read %s", (v, text) => {
    expect(throughputText(v)).toBe(text);
  });

  it.each([
    [1000000, 800, "1M 80%"],
    [5000000, 750, "5M 75%"],
    [500000, 875, "500K 87.5%"],
    [2000000, undefined, "2M"],
    [0, 800, ""],
  ])("CAN FD %s with sample %s reads %s", (baud, sample, text) => {
    expect(fdRateText(baud, sample)).toBe(text);
  });

  it.each([
    [{ conn_type: "RS232", conn_protocol: "RS232", baud_rate: 115200 }, "115200"],
    [{ conn_type: "RS232", conn_protocol: "RS232", baud_rate: 1000000 }, "1 MBit/s"],
    [{ conn_type: "RS485", conn_protocol: "RS232", baud_rate: 2500000 }, "2.5 MBit/s"],
    [{ conn_type: "CAN", conn_protocol: "PCAN", baud_rate: 250000 }, "250 KBit/s"],
    [{ conn_type: "CAN", conn_protocol: "PCAN", baud_rate: 0 }, ""],
  ])("the bit rate of %j is labelled %s", (conn, text) => {
    expect(baudLabel(conn)).toBe(text);
  });

  it("names the connection's figures only when they are known", () => {
    const q = { delay: 3, jitter: 1.5, packet_loss: 25, data_throughput: 3333, bus_load: "" };
    const ids = (conn: Record<string, unknown>) => qualityLines(q, conn).map((l) => `${l.id}=${l.text}`);
    expect(ids({ conn_type: "RS232", conn_protocol: "RS232", baud_rate: 38400 })).toEqual([
      "delay=3.00 ms",
      "jitter=1.50 ms",
      "loss=25.00 %",
      "throughput=3.25 KB/s",
      "baud=38400",
    ]);
    expect(
      ids({ conn_type: "CAN", conn_protocol: "pcanFD", client_id: 125, nominal_baud: 1000000, nominal_sample: 800, data_baud: 5000000, data_sample: 750 }).slice(4),
    ).toEqual(["clientId=125", "nominalBaud=1M 80%", "dataBaud=5M 75%"]);
  });
});

describe("function menu", () => {
  const sheet = [
    { key: "", label: "参数", children: [{ key: "ix_all", label: "全部参数", children: null, codes: ["read", "write"] }, { key: "ix_cus", label: "参数分组", children: null, codes: null }], codes: null },
    { key: "dio", label: "IO设置", children: null, codes: ["din,dout"] },
    { key: "pos_table", label: "位置表", children: null, codes: ["read，write"] },
    { key: "", label: "broken" },
  ];

  it("names a folder after its first child and keeps leaves", () => {
    const tree = parseFunctions(sheet);
    expect(tree.map((n) => n.key)).toEqual(["ix", "dio", "pos_table"]);
    expect(tree[0].children?.map((n) => n.key)).toEqual(["ix_all", "ix_cus"]);
  });

  it("splits the codes at either comma", () => {
    const tree = parseFunctions(sheet);
    expect(codesOf(tree[1])).toEqual({ din: true, dout: true });
    expect(codesOf(tree[2])).toEqual({ read: true, write: true });
  });

  it.each([
    ["a device menu with I/O only", ["ix_all", "dio"], ["factoryReset", "dio"]],
    ["a device menu with all four", ["dio", "tune_on", "wave", "fault"], ["factoryReset", "dio", "tune_on", "wave", "fault"]],
    ["no menu yet", [], ["factoryReset"]],
  ])("the function group for %s", (_n, keys, shown) => {
    const g = visibleGroups("cfg", new Set(keys)).find((x) => x.label === "frame.group.function");
    expect(g?.items.map((i) => i.key)).toEqual(shown);
  });
});

import { describe, expect, it } from "vitest";
import {
  defaultForm,
  formFromConn,
  noTypeDisabled,
  NoType,
  portChoices,
  scanArgs,
  validateForm,
  withConnType,
  withNoType,
  withProtocol,
  type ConnForm,
} from "./conn";
import { codeText, narrow, nextStation, stationError, userCodes } from "./offline";
import { chosenDrives, dateText, folderOf, machText, orderRecords, recordActions, scanView, formFromReport } from "./scan";

const form = (o: Partial<ConnForm>): ConnForm => ({ ...defaultForm("RS485"), com: "/dev/pts/3", ...o });

describe("scan arguments", () => {
  it.each([
    ["single automatic", form({}), 0, [127, 127], {}],
    ["single station", form({ no_auto: false, no: 5, baud_rate_auto: false, baud_rate: 115200 }), 115200, [5, 5], {}],
    ["station 0 is a station", form({ no_auto: false, no: 0 }), 0, [0, 0], {}],
    ["range", form({ no_type: NoType.Multi, start_no: 3, end_no: 9 }), 0, [3, 9], {}],
    ["all", withNoType(form({ start_no: 4, end_no: 5 }), NoType.All), 0, [0, 126], {}],
    [
      "CAN FD automatic keeps the sample points",
      withProtocol(withConnType(form({}), "CAN"), "pcanFD"),
      0,
      [127, 127],
      { data_baud: 0, nominal_baud: 0, data_sample: 750, nominal_sample: 800, client_id: 125 },
    ],
    [
      "CAN FD fixed rates",
      {
        ...withProtocol(withConnType(form({}), "CAN"), "pcanFD"),
        com: "USB0",
        baud_rate_auto: false,
        nominal_baud: 500000,
        data_baud: 2000000,
        nominal_sample: 87.5,
        data_sample: 0,
      },
      500000,
      [127, 127],
      { data_baud: 2000000, nominal_baud: 500000, data_sample: 750, nominal_sample: 875, client_id: 125 },
    ],
  ])("%s", (_n, f, baud, stations, extra) => {
    const a = scanArgs({ ...f, com: f.com || "USB0" });
    expect(a.baud).toBe(baud);
    expect(a.stations).toEqual(stations);
    expect(a.extra).toEqual(extra);
  });
});

describe("form validation", () => {
  it.each([
    ["no port", form({ com: "" }), "port_required"],
    ["automatic station", form({ no: null }), null],
    ["station missing", form({ no_auto: false, no: null }), "station_required"],
    ["station too large", form({ no_auto: false, no: 127 }), "station_range"],
    ["range reversed", form({ no_type: NoType.Multi, start_no: 9, end_no: 3 }), "range_order"],
    ["range equal", form({ no_type: NoType.Multi, start_no: 3, end_no: 3 }), null],
    ["range open", form({ no_type: NoType.Multi, start_no: 3, end_no: null }), "range_required"],
  ])("%s", (_n, f, want) => {
    expect(validateForm(f)).toBe(want);
  });

  it("a plain serial line offers one station only", () => {
    const f = withConnType(form({ no_type: NoType.Multi }), "RS232");
    expect(f.no_type).toBe(NoType.Single);
    expect(withNoType(f, NoType.All).no_type).toBe(NoType.Single);
    expect([NoType.Single, NoType.Multi, NoType.All].map((t) => noTypeDisabled("RS232", t))).toEqual([false, true, true]);
    expect(noTypeDisabled("RS485", NoType.All)).toBe(false);
  });

  it("a new kind takes its first protocol and default rate", () => {
    expect(withConnType(form({ baud_rate: 9600 }), "CAN")).toMatchObject({ conn_protocol: "PCAN", baud_rate: 500000 });
    expect(withConnType(form({}), "RS232")).toMatchObject({ conn_protocol: "RS232", baud_rate: 38400 });
  });
});

describe("port list", () => {
  it("labels by description with the port's name, Chinese labels last", () => {
    const got = portChoices({
      "/dev/pts/3": "",
      COM9: "串口 9",
      COM3: "USB-SERIAL CH340 (COM3)",
      COM1: "A port",
      COM2: "通讯端口",
    });
    expect(got.map((c) => c.label)).toEqual(["/dev/pts/3", "A port (COM1)", "USB-SERIAL CH340 (COM3)", "串口 9 (COM9)", "通讯端口 (COM2)"]);
    expect(got.map((c) => c.value)).toEqual(["/dev/pts/3", "COM1", "COM3", "COM9", "COM2"]);
    expect(portChoices(null)).toEqual([]);
  });

  it("tells apart ports whose description is only their driver's name", () => {
    const got = portChoices({ "/dev/ttyS0": "port", "/dev/ttyS1": "port" });
    expect(got.map((c) => c.label)).toEqual(["port (/dev/ttyS0)", "port (/dev/ttyS1)"]);
  });
});

describe("scan reports", () => {
  const drive = { no: 1, mc_no: 1, name: "SD-100", sn: "S1", version: "1.0", dat: "1.2.0.dat" };
  it.each([
    ["running", { progress: 33.6, done: false }, null, { running: true, progress: 34, failed: false, errored: false, found: 0, failures: 0 }],
    [
      "done with a drive",
      { progress: 100, done: true, err: null, dtxs: [drive], conn: { baud_rate: 115200 } },
      null,
      { running: false, progress: 100, failed: false, errored: false, found: 1, failures: 0 },
    ],
    [
      "done with a failure record",
      { progress: 100, done: true, err: {}, dtxs: [{ no: 127, ng: "ng_rate_fail" }] },
      {},
      { running: false, progress: 100, failed: true, errored: true, found: 0, failures: 1 },
    ],
    [
      // A port held by another session: the scan runs to its end without an
      // error but finds nothing, which is no success either.
      "done without an error but nothing found",
      { progress: 100, done: true, err: null, dtxs: [{ no: 127, ng: "ng_rate_fail" }] },
      null,
      { running: false, progress: 100, failed: true, errored: false, found: 0, failures: 1 },
    ],
    ["no record", null, null, { running: true, progress: 0, failed: false, errored: false, found: 0, failures: 0 }],
  ])("%s", (_n, ack, err, want) => {
    const v = scanView(ack, err);
    expect({ ...v, found: v.found.length, failures: v.failures.length, conn: undefined }).toEqual({
      ...want,
      conn: undefined,
    });
  });

  it("copies the rates the scan found into the form", () => {
    const conn = { baud_rate: 115200, nominal_baud: 500000, data_baud: 2000000, client_id: 120 };
    expect(formFromReport(conn, false, true)).toEqual({ baud_rate: 115200 });
    expect(formFromReport(conn, false, false)).toEqual({});
    expect(formFromReport(conn, true, true)).toEqual({ nominal_baud: 500000, data_baud: 2000000, client_id: 120 });
  });

  it("a row without a DAT is never chosen", () => {
    const found = [drive, { ...drive, no: 2, mc_no: 2, dat: "" }];
    const got = chosenDrives(found, [0, 1]);
    expect(got.map((d) => d.no)).toEqual([1]);
    expect(got[0].uuid).toBeTruthy();
  });

  it.each([
    [0, "-"],
    [0x4241, "AB"],
    [0x3056, "V0"],
    [0x0041, "A"],
    [0x0401, "0x0401"],
    [0x41ff, "0x41FF"],
  ])("motor type %i reads %s", (mach, want) => {
    expect(machText(mach)).toBe(want);
  });
});

describe("recent projects", () => {
  it.each([
    [new Date(2026, 11, 5, 23, 59).getTime(), "2026/12/05"],
    [0, "-"],
    [null, "-"],
    ["not a time", "-"],
  ])("update time %j shows %s", (ts, want) => {
    expect(dateText(ts)).toBe(want);
  });

  it("lists records with a connection first, the others in order", () => {
    const got = orderRecords([
      { drk: "a" },
      { drk: "b", conn: { com: "x" } },
      { drk: "c", conn: {} },
      { drk: "d", conn: { com: "y" } },
    ]);
    expect(got.map((r) => r.drk)).toEqual(["b", "d", "a", "c"]);
  });

  it.each([
    ["C:\\work\\p\\a.tnprj", "C:/work/p"],
    ["/home/u/a.tnprj", "/home/u"],
    ["a.tnprj", ""],
  ])("folder of %s", (p, want) => {
    expect(folderOf(p)).toBe(want);
  });

  it.each([
    ["active unsaved", { drk: "", active: true }, true, { open: false, close: true, saveAs: false, save: true, remove: false }],
    ["active saved", { drk: "k", active: true, file_path: "/p/a.tnprj" }, true, { open: false, close: true, saveAs: true, save: true, remove: false }],
    ["other, one active", { drk: "k", file_path: "/p/a.tnprj" }, true, { open: false, close: false, saveAs: false, save: false, remove: true }],
    ["none active", { drk: "k", file_path: "/p/a.tnprj" }, false, { open: true, close: false, saveAs: false, save: false, remove: true }],
  ])("%s", (_n, r, anyActive, want) => {
    expect(recordActions(r, anyActive)).toMatchObject(want);
  });
});

describe("offline devices", () => {
  const devs = [
    { device_name: "A1", dat: "1.2.0.dat", hardware: "h1", power: "100W", flange: "40", ip: "IP65" },
    { device_name: "A2", dat: "1.2.0.dat", hardware: "h1", power: "200W", flange: "60", ip: "IP65" },
    { device_name: "A3", dat: "1.3.0.dat", hardware: "h2", power: "200W", flange: "60", ip: "IP54" },
    { device_name: "A4", dat: "1.3.0.dat", hardware: "h2", power: "200W", flange: "60", ip: "IP65" },
  ];
  it.each([
    ["first values", {}, { hardware: "h1", power: "100W" }, "A1"],
    ["a later filter keeps a value still offered", { hardware: "h1", power: "200W" }, { flange: "60" }, "A2"],
    ["a value no longer offered falls back to the first", { hardware: "h2", power: "100W" }, { power: "200W" }, "A3"],
    ["the last filter picks one", { hardware: "h2", ip: "IP65" }, { ip: "IP65" }, "A4"],
  ])("%s", (_n, wanted, want, device) => {
    const got = narrow(devs, wanted);
    expect(got.filters).toMatchObject(want);
    expect(got.device?.device_name).toBe(device);
  });

  it("offers the user codes that share the DAT's first two parts", () => {
    const got = userCodes("1.2.0.dat", ["1.2.7.dat", "1.2.3.dat", "1.2.7.x.dat", "1.3.1.dat", "2.2.5.dat", "1.2.dat"]);
    expect(got).toEqual([3, 7]);
    expect(got.map(codeText)).toEqual(["003", "007"]);
  });

  it.each([
    [null, "empty"],
    [0, "range"],
    [256, "range"],
    [2, "duplicate"],
    [1, null],
    [255, null],
  ])("station %j: %s", (v, want) => {
    const list = [
      { no: 1, mc_no: 1, name: "A", dat: "x" },
      { no: 2, mc_no: 2, name: "B", dat: "x" },
    ];
    expect(stationError(list, 0, v)).toBe(want);
    expect(nextStation(list)).toBe(3);
  });
});

describe("the form from a stored connection", () => {
  it.each([
    [
      "CAN FD figures, sample points kept in tenths",
      { conn_type: "CAN", conn_protocol: "pcanFD", com: "USB1", client_id: 9, nominal_baud: 500000, nominal_sample: 875, data_baud: 2000000, data_sample: 700 },
      { conn_protocol: "pcanFD", com: "USB1", client_id: 9, nominal_baud: 500000, nominal_sample: 87.5, data_baud: 2000000, data_sample: 70 },
    ],
    [
      "CAN FD figures out of their lists keep the defaults",
      { conn_type: "CAN", conn_protocol: "pcanFD", client_id: 300, nominal_baud: 123, data_sample: 20 },
      { client_id: 125, nominal_baud: 1000000, data_sample: 75 },
    ],
    [
      "a fixed station",
      { conn_type: "RS485", conn_protocol: "RS232", com: "/dev/ttyS0", no_type: 0, no_auto: false, no: 7 },
      { no_type: NoType.Single, no_auto: false, no: 7 },
    ],
    [
      "a station range",
      { conn_type: "CAN", conn_protocol: "PCAN", no_type: 1, start_no: 3, end_no: 9 },
      { no_type: NoType.Multi, start_no: 3, end_no: 9 },
    ],
    [
      "a plain serial line knows one station only",
      { conn_type: "RS232", conn_protocol: "RS232", no_type: 2 },
      { no_type: NoType.Single },
    ],
    ["the automatic station is not a station", { conn_type: "RS232", conn_protocol: "RS232", no_auto: false, no: 127 }, { no: null, no_auto: true }],
    ["a scanned connection's own station 0 is no choice", { conn_type: "RS485", conn_protocol: "RS232", no: 0 }, { no: null, no_auto: true }],
  ])("%s", (_n, conn, want) => {
    expect(formFromConn(conn)).toMatchObject(want);
  });
});

import { describe, expect, it } from "vitest";
import { NoType } from "../start/conn";
import {
  blueDevice,
  brushConn,
  crcOf,
  foundDevice,
  idleProgress,
  MAX_PATHS,
  nextProgress,
  parseDesc,
  projectForm,
  readPaths,
  withNewRecord,
  withoutPath,
  withPath,
} from "./firmware";

describe("firmware description", () => {
  it.each([
    ["Velor firmware TNV-S1 crc.1A2B3C4D 2026-12-01 models:TD3:TD5", "TNV-S1", "1A2B3C4D", ["TD3", "TD5"]],
    ["Velor firmware TNV-S1 crc.1A2B3C4D 2026-12-01 models:T.D3\r", "TNV-S1", "1A2B3C4D", ["TD3"]],
    // Fewer than six words: no models; fewer than four: no check code.
    ["Velor firmware TNV-S1 crc.FF", "TNV-S1", "FF", []],
    ["Velor firmware TNV-S1", "TNV-S1", "", []],
    ["Velor firmware TNV-S1 nodot x models:A", "TNV-S1", "", ["A"]],
    ["", "", "", []],
  ])("%s", (desc, id, checkCode, models) => {
    expect(parseDesc(desc)).toEqual({ id, checkCode, models });
  });

  it.each([
    ["1A2B3C4D", 0x1a2b3c4d],
    ["ffffffff", 0xffffffff],
    ["", 0],
    ["xyz", 0],
    ["123456789", 0],
  ])("check code %s is CRC %d", (code, crc) => expect(crcOf(code)).toBe(crc));
});

describe("recent firmware paths", () => {
  it("an eleventh path drops the oldest; a listed one changes nothing", () => {
    let list: string[] = [];
    for (let i = 0; i < MAX_PATHS; i++) list = withPath(list, `/f${i}.velor`);
    expect(withPath(list, "/f3.velor")).toBe(list);
    list = withPath(list, "/new.velor");
    expect(list).toHaveLength(MAX_PATHS);
    expect(list[0]).toBe("/f1.velor");
    expect(list.at(-1)).toBe("/new.velor");
    expect(withoutPath(list, "/f1.velor")).not.toContain("/f1.velor");
  });

  it.each([
    ['["/a.velor",3,"/b.velor"]', ["/a.velor", "/b.velor"]],
    ["{bad", []],
    ['{"a":1}', []],
    [null, []],
  ])("stored %s reads as %j", (stored, want) => {
    expect(readPaths({ getItem: () => stored })).toEqual(want);
  });
});

describe("download progress", () => {
  it("follows the steps and ends at 100 only without an error", () => {
    let p = idleProgress();
    p = nextProgress(p, "brush_handshake", null, "");
    expect(p.step).toBe(1);
    p = nextProgress(p, "brush_match_firmware", 9600, "");
    expect(p.baud).toBe(9600);
    p = nextProgress(p, "brush_write_eeprom", [4120, 12360], "");
    expect(p.percent).toBe(33);
    const failed = nextProgress(p, "brush_write_eeprom", null, "NG_CANCEL");
    expect(failed).toMatchObject({ step: 4, percent: 33, error: "NG_CANCEL" });
    const done = nextProgress(p, "brush_end", 1.25, "");
    expect(done).toMatchObject({ step: 5, percent: 100, elapsed: 1.25, error: "" });
    expect(nextProgress(p, "brush_end", 1.25, "NG_WRITE").percent).toBe(33);
  });
});

describe("project mode", () => {
  it.each([
    // conn, devices, rate auto, rate, station auto, station
    [{ conn_type: "RS485", com: "/dev/ttyS1", baud_rate: 115200 }, [{ no: 3, mc_no: 3 }], false, 115200, false, 3],
    [{ conn_type: "RS232", com: "/dev/ttyS1", baud_rate: 0 }, [{ no: 1 }], true, 38400, false, 1],
    // The device's own number counts, not the scan's position.
    [{ conn_type: "CAN", conn_protocol: "CXCAN", com: "CAN1", baud_rate: 250000 }, [{ no: 0, mc_no: 9 }], false, 250000, false, 9],
    [{ conn_type: "RS232", com: "/dev/ttyS1", baud_rate: 38400 }, [{ no: 127 }], false, 38400, true, undefined],
    [{ conn_type: "RS232", com: "/dev/ttyS1", baud_rate: 38400 }, [{ mc_no: -1, no: 127 }], false, 38400, true, undefined],
  ])("%j with %j", (conn, dtxs, rateAuto, rate, noAuto, no) => {
    const f = projectForm(conn, dtxs);
    expect(f.conn_type).toBe(conn.conn_type);
    expect(f.com).toBe(conn.com);
    expect(f.baud_rate_auto).toBe(rateAuto);
    expect(f.baud_rate).toBe(rate);
    expect(f.no_type).toBe(NoType.Single);
    expect(f.no_auto).toBe(noAuto);
    if (!noAuto) expect(f.no).toBe(no);
  });

  it("CAN FD sample points above 100 are tenths", () => {
    const f = projectForm({ conn_type: "CAN", conn_protocol: "pcanFD", nominal_sample: 800, data_sample: 750 }, [{ no: 2 }]);
    expect(f.nominal_sample).toBe(80);
    expect(f.data_sample).toBe(75);
  });

  it("a new record replaces the fields of the device with the same uuid only", () => {
    const list = [
      { uuid: "a", no: 1, version: "1.0", hi_boot: "Bootloader", name: "X" },
      { uuid: "b", no: 2, version: "1.0" },
    ];
    const out = withNewRecord(list, "a", { version: "2.0", sc: 7 });
    expect(out[0]).toEqual({ uuid: "a", no: 1, version: "2.0", hi_boot: "", name: "X", sc: 7 });
    expect(out[1]).toBe(list[1]);
  });
});

describe("the device found and its connection", () => {
  const booted = { uuid: "u", no: 127, mc_no: -1, baud_rate: 9600, hi_boot: "Bootloader" };
  it.each([
    ["RS232 boot loader: its rate downloads", "RS232", booted, 0, 9600],
    ["RS232 application", "RS232", { ...booted, hi_boot: "" }, 9600, null],
    ["RS485 boot loader keeps its rate", "RS485", booted, 9600, null],
  ])("%s", (_, type, d, rate, download) => {
    const { device, downloadBaud } = foundDevice(d, type);
    expect(device.baud_rate).toBe(rate);
    expect(device.no).toBe(-1);
    expect(downloadBaud).toBe(download);
  });

  const form = { conn_type: "RS232", conn_protocol: "RS232", com: "/dev/ttyS0", baud_rate: 38400 };
  it.each([
    ["RS232 boot loader at the download rate", form, { uuid: "u", no: 3, baud_rate: 0, hi_boot: "Bootloader" }, 9600,
      { baud_rate: 9600, baud_download: 9600, no: 3 }],
    ["RS232 application at its rate", form, { uuid: "u", no: 3, baud_rate: 115200, hi_boot: "" }, 0,
      { baud_rate: 115200, baud_download: 0 }],
    ["CAN FD with both rates in tenths",
      { conn_type: "CAN", conn_protocol: "pcanFD", com: "USB0", client_id: 1, nominal_baud: 500000, nominal_sample: 80, data_baud: 2000000, data_sample: 0 },
      { uuid: "u", no: 5, baud_rate: 0, hi_boot: "" }, 0,
      { baud_rate: 500000, nominal_baud: 500000, nominal_sample: 800, data_baud: 2000000, data_sample: 750, client_id: 1 }],
    ["Bluetooth over the chosen drive's address, without a line rate",
      { conn_type: "bluetooth", conn_protocol: "bluetooth", com: "", baud_rate: 38400 },
      { uuid: "u", no: 1, baud_rate: 0, hi_boot: "", ble_addr: "D1:00:00:00:00:01", ble_name: "TD3-BLE" }, 0,
      { conn_type: "bluetooth", baud_rate: 0, baud_download: 0, ble_addr: "D1:00:00:00:00:01", ble_name: "TD3-BLE", no: 1 }],
  ])("%s", (_, f, dev, download, want) => {
    expect(brushConn(f, dev, download)).toMatchObject(want);
  });

  // The Bluetooth scan's "no" is a drawn device id, never a station.
  const ble = { uuid: "b", no: 1417, ble_addr: "D1:00:00:00:00:01", ble_name: "TD3-BLE", hi_boot: "" };
  it.each([
    ["the station the drive reported", { ...ble, mc_no: 3 }, "", 3, "D1:00:00:00:00:01"],
    ["a boot loader reports none: the wildcard", { ...ble, mc_no: null as unknown as number, hi_boot: "Bootloader" }, "", -1, "D1:00:00:00:00:01"],
    ["a failed station read (0): the wildcard", { ...ble, mc_no: 0 }, "", -1, "D1:00:00:00:00:01"],
    ["a project's drive takes the connection's address", { uuid: "b", no: 2, mc_no: 2 }, "D1:00:00:00:00:09", 2, "D1:00:00:00:00:09"],
  ])("Bluetooth: %s", (_, d, connAddr, no, addr) => {
    const dev = blueDevice(d, connAddr);
    expect(dev).toMatchObject({ uuid: "b", no, ble_addr: addr, baud_rate: 0 });
  });
});

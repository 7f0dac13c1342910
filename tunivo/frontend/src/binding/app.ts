// One function per operation of the application object. Each passes its
// arguments unchanged and answers the program's reply; the page reaches the
// program through these only.
import { call } from "../runtime";
import type { ACK, BatchWriteItem, ConnectParam, DatRef, DialogOptions, GrpCfgItem } from "./types";

type Reply<T = any> = Promise<ACK<T>>;
type DeviceMap = Record<number, DatRef>;

// Projects and connection
export const ListDPJ = (): Reply => call("ListDPJ");
export const NewDPJ = (dpj: { dtxs: unknown; conn: unknown; simulated_devices: unknown }): Reply<string> =>
  call("NewDPJ", dpj);
export const OpenDPJ = (key: string): Reply<string> => call("OpenDPJ", key);
export const OpenNewDPJ = (path: string): Reply<string> => call("OpenNewDPJ", path);
export const DelDPJ = (key: string, withFile: boolean): Reply => call("DelDPJ", key, withFile);
export const OpenFileDir = (path: string): Reply<string> => call("OpenFileDir", path);
export const OpenDir = (path: string): Promise<any> => call("OpenDir", path);
export const GetOsDpj = (): Promise<string> => call("GetOsDpj");
export const GetDevDPJ = (): Reply => call("GetDevDPJ");
export const PkgDPJ = (cfg: string, saveAs: boolean): Reply => call("PkgDPJ", cfg, saveAs);
export const PkgAsDPJ = (dir: string, name: string, cfg: string): Reply => call("PkgAsDPJ", dir, name, cfg);
export const StopDPJ = (): Reply => call("StopDPJ");
export const NewUART = (conn: ConnectParam, dats: DeviceMap): Reply => call("NewUART", conn, dats);
export const StartUART = (nos: number[]): Reply => call("StartUART", nos);
export const StopUART = (nos: number[]): Reply => call("StopUART", nos);
export const RestartUART = (no: number, newNo: number): Reply => call("RestartUART", no, newNo);
export const SetUARTDat = (dats: DeviceMap): Reply => call("SetUARTDat", dats);
export const ListCOMs = (kind = ""): Reply => call("ListCOMs", kind);
export const ScanDTXs = (
  connType: string,
  connProtocol: string,
  com: string,
  baud: number,
  stations: [number, number] | null,
  extra: Record<string, unknown>,
): Reply => call("ScanDTXs", connType, connProtocol, com, baud, stations, extra);
export const ScanBlueDevices = (): Promise<any> => call("ScanBlueDevices");
export const StopScanBlueDevices = (): Promise<any> => call("StopScanBlueDevices");
export const StopScan = (): Promise<any> => call("StopScan");
export const GetRM517K28DriverCOM = (com: string): Reply<string> => call("GetRM517K28DriverCOM", com);
export const UpdateDriver = (com: string): Reply => call("UpdateDriver", com);
export const GetDatSeriesMappingSheet = (): Reply => call("GetDatSeriesMappingSheet");
export const GetDatsOption = (): Reply => call("GetDatsOption");
export const GetDefaultDatByMach = (mach: string): Reply<string> => call("GetDefaultDatByMach", mach);
export const ListUserDats = (): Reply => call("ListUserDats");
export const IsDatExist = (name: string): Reply<boolean> => call("IsDatExist", name);
export const QuitApp = (): Promise<any> => call("QuitApp");

// Parameters and definitions
export const GetDatIXs = (no: number, ods: number[], withDeps: boolean): Reply => call("GetDatIXs", no, ods, withDeps);
export const GetDatIX = (no: number, od: number): Reply => call("GetDatIX", no, od);
export const GetSpecialDatIXs = (dat: string, lang: "ZH" | "EN", ods: number[]): Reply =>
  call("GetSpecialDatIXs", dat, lang, ods);
export const GetDatCFG = (no: number, sheet: string): Reply => call("GetDatCFG", no, sheet);
export const GetExcelCFG = (file: string, sheet: string): Reply => call("GetExcelCFG", file, sheet);
export const GetGrpCfg = (dat: string): Reply<GrpCfgItem[]> => call("GetGrpCfg", dat);
export const SetGrpCfg = (dat: string, tree: GrpCfgItem[]): Reply => call("SetGrpCfg", dat, tree);
// A bare list: the call itself fails with the error's text.
export const GetGrpIXs = (no: number, key: string): Promise<number[]> => call("GetGrpIXs", no, key);
export const JoinGrpIXs = (key: string, ods: number[]): Reply => call("JoinGrpIXs", key, ods);
export const LeaveGrpIxs = (key: string, ods: number[]): Reply => call("LeaveGrpIxs", key, ods);
export const SetUserUnitSetting = (no: number, feed: number, pos: string, speed: string, acc: string): Reply =>
  call("SetUserUnitSetting", no, feed, pos, speed, acc);
export const ResetUserUnitSetting = (no: number): Reply => call("ResetUserUnitSetting", no);
export const GetMtCfg = (): Reply => call("GetMtCfg");
export const SetMtCfg = (cfg: Record<string, unknown>): Reply => call("SetMtCfg", cfg);

// Reads, writes and waveforms
export const GetOdVal = (no: number, od: number): Promise<ACK | null> => call("GetOdVal", no, od);
export const GetOdsVal = (nos: number[], ods: number[], notify: boolean): Reply<string> =>
  call("GetOdsVal", nos, ods, notify);
export const WatchODs = (key: string, w: number, nos: number[], ods: number[]): Promise<any> =>
  call("WatchODs", key, w, nos, ods);
export const LeaveWatch = (key: string): Promise<any> => call("LeaveWatch", key);
export const WriteODVal = (no: number, od: number, value: unknown): Promise<ACK | null> =>
  call("WriteODVal", no, od, value);
export const BatchWriteODVal = (no: number, items: BatchWriteItem[]): Reply<string> =>
  call("BatchWriteODVal", no, items);
export const TakeWave = (no: number, count: number, flag: boolean): Reply => call("TakeWave", no, count, flag);
export const SetTakeWave = (no: number, count: number): Reply => call("SetTakeWave", no, count);
export const StopTakeWave = (no: number): Reply => call("StopTakeWave", no);
export const StartWaveing = (no: number): Reply => call("StartWaveing", no);
export const StopWaveing = (no: number): Reply => call("StopWaveing", no);
export const GetAllWaveRecords = (): Reply => call("GetAllWaveRecords");
export const GetWaveRecord = (id: string): Reply => call("GetWaveRecord", id);
export const SaveWaveRecord = (id: string, text: string): Reply => call("SaveWaveRecord", id, text);
export const DeleteWaveRecord = (id: string): Reply => call("DeleteWaveRecord", id);

// Files, dialogs and tools
export const OpenFile = (opts: DialogOptions): Reply => call("OpenFile", opts);
export const OpenMultipleFiles = (opts: DialogOptions): Reply => call("OpenMultipleFiles", opts);
export const ChooseFile = (opts: DialogOptions): Reply => call("ChooseFile", opts);
export const ChooseImgFile = (title: string): Reply => call("ChooseImgFile", title);
export const SaveFile = (contents: Record<string, string>, opts: DialogOptions): Reply<string> =>
  call("SaveFile", contents, opts);
export const SavePNG = (bytes: number[], opts: DialogOptions): Reply<string> => call("SavePNG", bytes, opts);
export const WriteFile = (path: string, content: string): Reply => call("WriteFile", path, content);
export const OpenFolderDir = (path: string): Reply<string> => call("OpenFolderDir", path);
export const SaveMcLib = (files: Record<string, string>): Reply => call("SaveMcLib", files);
export const OpenPdfDoc = (lang: string): Reply => call("OpenPdfDoc", lang);
export const GetVersionNow = (): Reply => call("GetVersionNow");
export const GetNewApp = (): Reply => call("GetNewApp");
export const GetHistoryApp = (): Reply => call("GetHistoryApp");
export const DownloadNewApp = (name: string, md5: string): Reply => call("DownloadNewApp", name, md5);
export const InstallNewApp = (path: string): Reply => call("InstallNewApp", path);
export const GetLocalReleaseLog = (): Reply => call("GetLocalReleaseLog");
// Asks for the file with a dialog; answers as GetFirmwareInfo for it.
export const SelectFirmware = (): Reply => call("SelectFirmware");
export const GetFirmwareInfo = (path: string): Reply => call("GetFirmwareInfo", path);
export const ScanBrushDTXs = (
  connType: string,
  connProtocol: string,
  com: string,
  baud: number,
  stations: [number, number] | null,
  extra: Record<string, unknown>,
): Reply => call("ScanBrushDTXs", connType, connProtocol, com, baud, stations, extra);
export const Brush = (
  conn: ConnectParam,
  uuid: string,
  mcNo: number,
  firmwareId: string,
  path: string,
  crc: string | number,
): Reply => call("Brush", conn, uuid, mcNo, firmwareId, path, crc);
export const SendFeedback = (msg: Record<string, unknown>): Reply => call("SendFeedback", msg);
export const SetAppLang = (lang: "zh-CN" | "en-US"): Reply => call("SetAppLang", lang);
export const GetAppLang = (): Reply<string> => call("GetAppLang");

// The two secret checks: the entry (or, with an empty entry, a remembered
// token) is compared by the program; an ok reply carries the token to keep.
export const VerifyExpertPass = (entry: string, token: string): Reply<string> =>
  call("VerifyExpertPass", entry, token);
export const VerifyFactoryPass = (entry: string): Reply => call("VerifyFactoryPass", entry);

// The open project's configuration, saved whole as the project's "cfg".
import { createSlice, type PayloadAction } from "@reduxjs/toolkit";

export interface UnitSettingCFG {
  position_unit: string;
  speed_unit: string;
  acceleration_unit: string;
  feed_constant: number;
  load_axis_rotation: number;
  feed: number;
  enable: boolean;
}

export const defaultUnitSetting = (): UnitSettingCFG => ({
  position_unit: "inc",
  speed_unit: "inc/s",
  acceleration_unit: "inc/s^2",
  feed_constant: 1,
  load_axis_rotation: 1,
  feed: 1,
  enable: false,
});

export interface ServCFGState {
  devNO: number | null;
  dtxs: any[];
  conn: Record<string, unknown>;
  simulated_devices: any[];
  dtxDatCFGs: Record<string, unknown>;
  watchIXs: Record<string, unknown>;
  mtCFGs: Record<string, unknown>;
  waveCFGs: Record<string, unknown>;
  unitSettingCFG: UnitSettingCFG;
  ivs_records?: Record<string, Record<string, unknown>>;
  record_save_at?: string;
  [k: string]: unknown;
}

export const initialServCFG = (): ServCFGState => ({
  devNO: null,
  dtxs: [],
  conn: {},
  simulated_devices: [],
  dtxDatCFGs: {},
  watchIXs: {},
  mtCFGs: {},
  waveCFGs: {},
  unitSettingCFG: defaultUnitSetting(),
});

const whole = (c: Partial<ServCFGState>): ServCFGState => ({
  ...initialServCFG(),
  ...c,
  unitSettingCFG: { ...defaultUnitSetting(), ...(c.unitSettingCFG ?? {}) },
});

const firstDevice = (c: Partial<ServCFGState>): number | null => c.dtxs?.[0]?.no ?? null;

export const servCFG = createSlice({
  name: "servCFG",
  initialState: initialServCFG,
  reducers: {
    // Replaces the whole configuration.
    setCFG: (_s, a: PayloadAction<Partial<ServCFGState>>) => whole(a.payload),
    // A project just created from a scan or offline devices; without drives
    // the store stays as it was.
    newCFG: (s, a: PayloadAction<Partial<ServCFGState>>) =>
      a.payload.dtxs?.length ? whole({ ...a.payload, devNO: firstDevice(a.payload) }) : s,
    // An opened project's configuration, on its first device. Its value
    // snapshot is not part of the live configuration.
    loadCFG: (_s, a: PayloadAction<Partial<ServCFGState>>) => {
      const { ivs_records: _records, record_save_at: _at, ...rest } = a.payload;
      return whole({ ...rest, devNO: firstDevice(rest) });
    },
    // Merges fields into the configuration.
    mergeCFG: (s, a: PayloadAction<Partial<ServCFGState>>) => ({ ...s, ...a.payload }),
    setUnitSetting: (s, a: PayloadAction<Partial<UnitSettingCFG>>) => {
      s.unitSettingCFG = { ...s.unitSettingCFG, ...a.payload };
    },
    reset: () => initialServCFG(),
  },
});

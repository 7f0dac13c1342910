// The smaller models of the application state.
import { createSlice, type PayloadAction } from "@reduxjs/toolkit";
import type { GrpCfgItem } from "../../binding/types";
import type { SysMsg } from "../../services/notify";

// Workspace tabs: [left keys, right keys, left active, right active, last active].
export type RunningTabState = [string[], string[], string, string, string];
export const RunningTab = createSlice({
  name: "RunningTab",
  initialState: (): RunningTabState => [[], [], "", "", ""],
  reducers: {
    set: (_s, a: PayloadAction<RunningTabState>) => a.payload,
    reset: () => [[], [], "", "", ""] as RunningTabState,
  },
});

export const groupCFG = createSlice({
  name: "groupCFG",
  initialState: {} as Record<number, GrpCfgItem[]>,
  reducers: {
    set: (s, a: PayloadAction<{ no: number; tree: GrpCfgItem[] }>) => {
      s[a.payload.no] = a.payload.tree;
    },
    reset: () => ({}),
  },
});

export const fault = createSlice({
  name: "fault",
  initialState: { ux: {} as Record<number, Record<number, { unit?: string }>> },
  reducers: {
    setUnit: (s, a: PayloadAction<{ no: number; od: number; unit: string }>) => {
      (s.ux[a.payload.no] ??= {})[a.payload.od] = { unit: a.payload.unit };
    },
  },
});

export const motorCFG = createSlice({
  name: "motorCFG",
  initialState: {
    motorData: {} as Record<string, unknown>,
    fieldsValue: {} as Record<string, unknown>,
    states: {} as Record<number, unknown>,
  },
  reducers: {
    merge: (s, a: PayloadAction<Partial<{ motorData: any; fieldsValue: any; states: any }>>) => ({ ...s, ...a.payload }),
  },
});

export interface WaveCFGState {
  targetKeys: string[];
  selectWave: unknown;
  continuousSelectWave: unknown;
  sortOds: unknown[];
  waves: unknown[];
  cursor: unknown;
  continuousCursor: unknown;
  changed: boolean;
}
const initialWaveCFG = (): WaveCFGState => ({
  targetKeys: [],
  selectWave: null,
  continuousSelectWave: null,
  sortOds: [],
  waves: [],
  cursor: null,
  continuousCursor: null,
  changed: false,
});
export const waveCFG = createSlice({
  name: "waveCFG",
  initialState: initialWaveCFG,
  reducers: {
    merge: (s, a: PayloadAction<Partial<WaveCFGState>>) => ({ ...s, ...a.payload }),
    reset: () => initialWaveCFG(),
  },
});

export const turnOffCFG = createSlice({
  name: "turnOffCFG",
  initialState: { currentStep: 0 },
  reducers: {
    setStep: (s, a: PayloadAction<number>) => {
      s.currentStep = a.payload;
    },
  },
});

export const SYS_MSG_KEEP = 20;
export const sysMsg = createSlice({
  name: "sysMsg",
  initialState: { unread: false, msgs: [] as SysMsg[] },
  reducers: {
    // Newest first; the oldest beyond 20 go.
    add: (s, a: PayloadAction<SysMsg>) => {
      s.msgs = [a.payload, ...s.msgs].slice(0, SYS_MSG_KEEP);
      s.unread = true;
    },
    read: (s) => {
      s.unread = false;
    },
    clear: () => ({ unread: false, msgs: [] }),
  },
});

// Dialogs the user asked not to show again; in memory only.
export const hideModal = createSlice({
  name: "hideModal",
  initialState: [] as string[],
  reducers: {
    add: (s, a: PayloadAction<string>) => (s.includes(a.payload) ? s : [...s, a.payload]),
    reset: () => [],
  },
});

export const activeMenu = createSlice({
  name: "activeMenu",
  initialState: { activeKey: "st" },
  reducers: {
    set: (s, a: PayloadAction<string>) => {
      s.activeKey = a.payload;
    },
  },
});

export const cmdActiveTab = createSlice({
  name: "cmdActiveTab",
  initialState: { activeKey: "speed", assignKey: "" },
  reducers: {
    merge: (s, a: PayloadAction<Partial<{ activeKey: string; assignKey: string }>>) => ({ ...s, ...a.payload }),
  },
});

export const blockMisMatch = createSlice({
  name: "blockMisMatch",
  initialState: { block: false },
  reducers: {
    set: (s, a: PayloadAction<boolean>) => {
      s.block = a.payload;
    },
  },
});

export const reStartLoading = createSlice({
  name: "reStartLoading",
  initialState: false,
  reducers: {
    set: (_s, a: PayloadAction<boolean>) => a.payload,
  },
});

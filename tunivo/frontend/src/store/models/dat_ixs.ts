// Parameter-list view state per device.
import { createSlice, type PayloadAction } from "@reduxjs/toolkit";
import { UNIT_PARTNERS } from "../../services/od";

export interface DatIXView {
  unit?: string;
  mode?: string;
  expand?: boolean;
  ivUxMode?: string;
  devVAL?: unknown;
}

export interface DeviceIXState {
  datIXs: Record<number, DatIXView>;
  checks: Record<string, unknown>;
  ux: Record<string, unknown>;
}

export type DatIXsState = Record<number, DeviceIXState>;

const device = (s: DatIXsState, no: number): DeviceIXState => (s[no] ??= { datIXs: {}, checks: {}, ux: {} });

export const datIXs = createSlice({
  name: "datIXs",
  initialState: {} as DatIXsState,
  reducers: {
    // Sets the unit of an object and of its partners.
    setDatUNIT: (s, a: PayloadAction<{ no: number; od: number; unit: string }>) => {
      const d = device(s, a.payload.no);
      for (const od of [a.payload.od, ...(UNIT_PARTNERS[a.payload.od] ?? [])]) {
        d.datIXs[od] = { ...d.datIXs[od], unit: a.payload.unit };
      }
    },
    setDatIX: (s, a: PayloadAction<{ no: number; od: number; view: DatIXView }>) => {
      const d = device(s, a.payload.no);
      d.datIXs[a.payload.od] = { ...d.datIXs[a.payload.od], ...a.payload.view };
    },
    setChecks: (s, a: PayloadAction<{ no: number; key: string; value: unknown }>) => {
      device(s, a.payload.no).checks[a.payload.key] = a.payload.value;
    },
    setUx: (s, a: PayloadAction<{ no: number; key: string; value: unknown }>) => {
      device(s, a.payload.no).ux[a.payload.key] = a.payload.value;
    },
    reset: () => ({}),
  },
});

// Changes of the project's device list that the frame's dialogs make.
import type { AppDispatch } from "../../../store";
import { store } from "../../../store";
import { servCFG } from "../../../store/models/serv_cfg";

export interface DeviceIdentity {
  name?: unknown;
  sn?: unknown;
  version?: unknown;
  mach?: unknown;
  sc?: unknown;
  dat_name?: string;
}

// The device takes a new identity; what the project stored for the old one
// (its DAT settings, watch list, motor and oscilloscope settings) goes.
export function replaceDTX(dispatch: AppDispatch, no: number, id: DeviceIdentity): void {
  const c = store.getState().servCFG;
  const given = Object.fromEntries(Object.entries(id).filter(([, v]) => v !== undefined));
  const dtxs = c.dtxs.map((d) => (d.no === no ? { ...d, ...given } : d));
  const drop = (m: Record<string, unknown>) => {
    const { [String(no)]: _gone, ...rest } = m ?? {};
    return rest;
  };
  dispatch(
    servCFG.actions.mergeCFG({
      dtxs,
      dtxDatCFGs: drop(c.dtxDatCFGs),
      watchIXs: drop(c.watchIXs),
      mtCFGs: drop(c.mtCFGs),
      waveCFGs: drop(c.waveCFGs),
    }),
  );
}

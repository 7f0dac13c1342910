// The Bluetooth scan as a page uses it: the latest list, whether the scan
// runs, and its start and stop. While the hook is active it hears the scan's
// reports; becoming inactive or leaving the page stops the scan.
import { useCallback, useEffect, useState } from "react";
import { ScanBlueDevices, StopScanBlueDevices } from "../../binding/app";
import { EventsOn } from "../../runtime";
import { BLUE_EVENT, type BlueDevice } from "./blue";

export interface BlueScan {
  list: BlueDevice[];
  running: boolean;
  start: () => Promise<void>;
  stop: () => Promise<void>;
}

export function useBlueScan(active = true): BlueScan {
  const [list, setList] = useState<BlueDevice[]>([]);
  const [running, setRunning] = useState(false);

  useEffect(() => {
    if (!active) return;
    const off = EventsOn(BLUE_EVENT, (devices: BlueDevice[]) => setList(devices ?? []));
    return () => {
      off();
      setRunning(false);
      StopScanBlueDevices().catch(() => undefined);
    };
  }, [active]);

  const start = useCallback(async () => {
    setList([]);
    setRunning(true);
    const reply = await ScanBlueDevices().catch(() => null);
    if (!reply?.ok) setRunning(false);
  }, []);
  const stop = useCallback(async () => {
    await StopScanBlueDevices().catch(() => undefined);
    setRunning(false);
  }, []);

  return { list, running, start, stop };
}

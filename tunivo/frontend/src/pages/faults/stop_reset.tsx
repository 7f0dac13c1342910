// The function bar's emergency stop and its reset: "急停" always, "急停复位"
// while the quick stop holds (status-word bit 5 clear).
import { Button, Space, Spin } from "antd";
import { useState } from "react";
import { useSelector } from "react-redux";
import { intlFN } from "../../app/lang";
import { useIVs } from "../../hooks/use_ivs";
import type { RootState } from "../../store";
import { refreshValues } from "../params/refresh";
import { emergencyStop, stopReset } from "./actions";
import { OD_FAULT, quickStopActive } from "./rules";

export function StopReset() {
  const t = intlFN;
  const devNO = useSelector((s: RootState) => s.servCFG.devNO);
  const nos = devNO === null ? [] : [devNO];
  const sts = useIVs(nos, [OD_FAULT.statusWord])[String(OD_FAULT.statusWord)];
  const status = sts?.ok && typeof sts.data === "number" ? sts.data : null;
  const [busy, setBusy] = useState(false);
  const run = async (fn: (no: number) => Promise<void>) => {
    if (devNO === null || busy) return;
    setBusy(true);
    try {
      await fn(devNO);
    } finally {
      // The reset button follows the status word at once, not at the next
      // round of whoever watches it.
      await refreshValues(devNO, [OD_FAULT.statusWord]).catch(() => undefined);
      setBusy(false);
    }
  };
  return (
    <Spin spinning={busy} size="small">
      <Space size={4}>
        <Button size="small" danger data-testid="fn-estop" onClick={() => run(emergencyStop)}>
          {t("faults.stop.stop")}
        </Button>
        {status !== null && quickStopActive(status) && (
          <Button size="small" data-testid="fn-estop-reset" onClick={() => run(stopReset)}>
            {t("faults.stop.reset")}
          </Button>
        )}
      </Space>
    </Spin>
  );
}

// The self-check of a screen that enables the drive: once enabled, the mode
// and the control word must be those the screen set; else the user is asked
// to enable again.
import { Modal } from "antd";
import { useEffect, useRef, useState } from "react";
import { intlFN } from "../../app/lang";
import { useWatch } from "../../hooks/use_watch";
import { checked, disable, readNum, TOD } from "./drive_ops";

export function useSelfCheck(
  no: number,
  enabled: boolean,
  watchKey: string,
  ods: number[],
  passes: (...values: unknown[]) => boolean,
  title: string,
  reEnable: () => Promise<unknown>,
): boolean {
  const vals = useWatch(watchKey, enabled ? [no] : [], ods, { immediate: false });
  const [ok, setOk] = useState(false);
  const asking = useRef(false);
  const have = ods.every((od) => vals[String(od)] !== undefined);
  useEffect(() => {
    if (!enabled) {
      setOk(false);
      return;
    }
    if (!have) return;
    let live = true;
    (async () => {
      const sts = await readNum(no, TOD.statusWord);
      if (!live || sts === null || (sts & 2) === 0) return;
      const got = [];
      for (const od of ods) got.push(await readNum(no, od));
      if (!live) return;
      const pass = passes(...got);
      setOk(pass);
      if (pass || asking.current) return;
      asking.current = true;
      const t = intlFN;
      Modal.confirm({
        title,
        content: (
          <div data-testid="self-check-failed">
            <div>{t("tuning.selfCheck.title")}</div>
            <div>{t("tuning.selfCheck.text")}</div>
          </div>
        ),
        okText: t("tuning.selfCheck.reEnable"),
        cancelText: t("tuning.enable.off"),
        onOk: () => checked(no, reEnable),
        onCancel: () => checked(no, () => disable(no)),
        afterClose: () => (asking.current = false),
      });
    })();
    return () => {
      live = false;
    };
  }, [no, enabled, have, JSON.stringify(ods.map((od) => vals[String(od)]?.data))]); // eslint-disable-line react-hooks/exhaustive-deps
  return ok;
}

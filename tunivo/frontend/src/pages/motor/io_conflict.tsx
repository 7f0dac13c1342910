// The enable of the configuration screens: an input configured as "enable"
// would fight the button, so such inputs are listed first and can be
// switched off before the action goes on.
import { Button, Modal } from "antd";
import { useRef, useState, type ReactElement } from "react";
import { GetDatCFG } from "../../binding/app";
import { intlFN } from "../../app/lang";
import { notifyError } from "../../services/notify";
import { readInt } from "../navi/commands/drive_steps";
import { writeValue } from "./fields";
import { cleared, conflicts, FN_BIT, ioEntries, type Held } from "./io_rules";

const ENABLE_BITS = [FN_BIT.enable];

export async function heldInputs(no: number): Promise<Held[]> {
  const r = await GetDatCFG(no, "IO_Settings").catch(() => null);
  const { entries } = ioEntries(r && r.ok ? r.data : null);
  const values: Record<number, number | null> = {};
  for (const e of entries) if (e.kind === "in") values[e.od] = await readInt(no, e.od);
  return conflicts(entries, values, ENABLE_BITS);
}

// guard(action): runs the action when no input holds the enable; otherwise
// opens the dialog, whose "一键取消" clears the inputs and then runs it.
export function useIoGuard(no: number): { guard(action: () => Promise<void>): Promise<void>; dialog: ReactElement } {
  const [held, setHeld] = useState<Held[] | null>(null);
  const pending = useRef<(() => Promise<void>) | null>(null);
  const guard = async (action: () => Promise<void>) => {
    const h = await heldInputs(no);
    if (h.length === 0) return action();
    pending.current = action;
    setHeld(h);
  };
  const clearAndGo = async () => {
    const list = held ?? [];
    setHeld(null);
    for (const h of list) {
      if (!(await writeValue(no, h.od, cleared(h.value, ENABLE_BITS), true))) {
        notifyError(intlFN("fd.opFailed"));
        return;
      }
    }
    const a = pending.current;
    pending.current = null;
    await a?.();
  };
  const dialog = (
    <Modal
      open={held !== null}
      title={intlFN("frame.enable.notice")}
      onCancel={() => setHeld(null)}
      footer={[
        <Button key="c" onClick={() => setHeld(null)}>
          {intlFN("fd.close")}
        </Button>,
        <Button key="x" type="primary" danger data-testid="io-conflict-clear" onClick={() => void clearAndGo()}>
          {intlFN("frame.enable.dinClear")}
        </Button>,
      ]}
    >
      <div data-testid="io-conflict-list">
        <p>{intlFN("frame.enable.dinConfigured", { inputs: (held ?? []).map((i) => i.name).join("、") })}</p>
        <p>{intlFN("frame.enable.dinNoButton")}</p>
        <p style={{ color: "#cf1322" }}>
          {intlFN("frame.enable.notice")}: {intlFN("frame.enable.dinWarn")}
        </p>
      </div>
    </Modal>
  );
  return { guard, dialog };
}

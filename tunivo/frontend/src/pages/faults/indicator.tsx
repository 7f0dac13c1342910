// The footer's fault indicator: "无故障", or "报警(0x…)" with a popup of the
// fault that opens by itself when the fault bit comes up.
import { Button, Descriptions, Popover, Space, Typography } from "antd";
import { useEffect, useRef, useState } from "react";
import { intlFN } from "../../app/lang";
import { openFunctionTab } from "../navi/workspace/tab_actions";
import { faultReset } from "./actions";
import { useErrorSheet } from "./error_sheet";
import { findErrorRow, OD_FAULT } from "./rules";
import { refreshValues } from "../params/refresh";

export function FaultIndicator({ no, code, fault }: { no: number | null; code: number | null; fault: boolean | null }) {
  const t = intlFN;
  const [open, setOpen] = useState(false);
  const was = useRef(false);
  const on = fault === true;
  useEffect(() => {
    if (on && !was.current) setOpen(true);
    if (!on) setOpen(false);
    was.current = on;
  }, [on]);
  const { rows } = useErrorSheet(no);
  if (!on || no === null) return <span data-testid="fault-indicator">{t("faults.indicator.none")}</span>;
  const hex = (code ?? 0).toString(16).toUpperCase();
  const row = code === null ? undefined : findErrorRow(rows, code);
  const cell = (v: string | undefined) => (v === undefined || v === "" ? "-" : v);
  const content = (
    <div data-testid="fault-popup" style={{ width: 320 }}>
      {row ? (
        <Descriptions size="small" column={1}>
          <Descriptions.Item label={t("faults.field.code")}>0x{hex}</Descriptions.Item>
          <Descriptions.Item label={t("faults.field.name")}>{cell(row.Description)}</Descriptions.Item>
          <Descriptions.Item label={t("faults.field.resettable")}>{cell(row.Reset)}</Descriptions.Item>
          <Descriptions.Item label={t("faults.field.level")}>{cell(row.Level)}</Descriptions.Item>
        </Descriptions>
      ) : (
        <Typography.Text>{t("faults.indicator.noRow")}</Typography.Text>
      )}
      <Space>
        <Button size="small" data-testid="fault-details" onClick={() => void openFunctionTab(no, "fault")}>
          {t("faults.indicator.details")}
        </Button>
        <Button size="small" type="primary" data-testid="fault-reset" disabled={!row} onClick={() => void faultReset(no).then(() => refreshValues(no, [OD_FAULT.statusWord, OD_FAULT.errorCode]))}>
          {t("faults.indicator.reset")}
        </Button>
      </Space>
    </div>
  );
  return (
    <Popover open={open} title={t("faults.indicator.title")} content={content} trigger="click" onOpenChange={setOpen}>
      <span data-testid="fault-indicator" style={{ color: "#ff4d4f", cursor: "pointer" }}>
        {t("faults.indicator.alarm", { code: hex })}
      </span>
    </Popover>
  );
}

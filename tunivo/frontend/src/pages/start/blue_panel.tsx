// The connection dialog's Bluetooth panel: starts and stops the Bluetooth
// scan, lists what each report holds, and lets one drive with a DAT be
// chosen. Leaving the panel stops the scan.
import { Button, Space, Table, Typography } from "antd";
import { useEffect, useState } from "react";
import { intlFN, type MessageId } from "../../app/lang";
import { blueKey, blueReason, blueView, choosable, moduleText, type BlueDevice } from "./blue";
import { useBlueScan } from "./blue_scan";

export function BluePanel({ disabled, onChoose }: { disabled: boolean; onChoose: (d: BlueDevice | null) => void }) {
  const { list, running, start: startScan, stop } = useBlueScan();
  const [chosen, setChosen] = useState<string | null>(null);
  const t = (id: MessageId) => intlFN(id);

  const { found, failures } = blueView(list);
  useEffect(() => {
    const d = found.find((x) => blueKey(x) === chosen) ?? null;
    onChoose(d && choosable(d) ? d : null);
    // found is rebuilt on every report; the choice follows its key.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [chosen, list]);

  const start = async () => {
    setChosen(null);
    await startScan();
  };

  return (
    <Space orientation="vertical" style={{ width: "100%" }} data-testid="ble-panel">
      <Typography.Text strong>{t("ble.panel")}</Typography.Text>
      {running ? (
        <Button data-testid="ble-scan-stop" onClick={stop}>
          {t("scan.stop")}
        </Button>
      ) : (
        <Button type="primary" data-testid="ble-scan-start" disabled={disabled} onClick={start}>
          {t("scan.start")}
        </Button>
      )}
      <Typography.Text strong>
        {t("ble.found")} {intlFN("scan.unit", { n: found.length })}
      </Typography.Text>
      <Table
        className="ble-found"
        size="small"
        pagination={false}
        rowKey={blueKey}
        dataSource={found}
        rowSelection={{
          type: "radio",
          selectedRowKeys: chosen ? [chosen] : [],
          onChange: (keys) => setChosen(keys.length ? String(keys[0]) : null),
          getCheckboxProps: (r: BlueDevice) => ({ disabled: !choosable(r) }),
        }}
        columns={[
          { title: t("ble.col.module"), render: (_v: unknown, r: BlueDevice) => moduleText(r) },
          { title: t("scan.col.name"), dataIndex: "name" },
          { title: t("scan.col.version"), dataIndex: "version" },
          { title: t("scan.col.sn"), dataIndex: "sn" },
          { title: t("scan.col.dat"), dataIndex: "dat" },
        ]}
      />
      <Typography.Text strong>
        {t("ble.failed")} {intlFN("scan.unit", { n: failures.length })}
      </Typography.Text>
      <Table
        className="ble-failed"
        size="small"
        pagination={false}
        rowKey={blueKey}
        dataSource={failures}
        columns={[
          { title: t("ble.col.index"), render: (_v: unknown, _r: BlueDevice, i: number) => i + 1 },
          { title: t("ble.col.module"), render: (_v: unknown, r: BlueDevice) => moduleText(r) },
          {
            title: t("ble.col.reason"),
            render: (_v: unknown, r: BlueDevice) => {
              const reason = blueReason(r);
              return "id" in reason ? t(reason.id) : reason.text;
            },
          },
        ]}
      />
    </Space>
  );
}

// The footer: system messages, the link quality, the drive's lamps and its
// live feedback values.
import { Badge, Button, Empty, List, Popover, Space, Tooltip } from "antd";
import { useEffect, useState } from "react";
import { useDispatch, useSelector } from "react-redux";
import { intlFN } from "../../../app/lang";
import { useIVs } from "../../../hooks/use_ivs";
import { useWatch } from "../../../hooks/use_watch";
import { EventsOn } from "../../../runtime";
import { OD } from "../../../services/od";
import { bit } from "../../../services/values";
import { lazyLoadIv, type RootState } from "../../../store";
import { sysMsg } from "../../../store/models/small";
import { useConnected } from "../conn_state";
import { linkLevel, qualityLines, type LinkLevel, type UartQuality } from "../link_quality";
import { FaultIndicator } from "../../faults/indicator";

export const EVENT_QUALITY = "event:uart:quality";
export const FOOTER_KEY = "footer";
const OP_MODE = 0x606000;
// The mode is read once, not watched: a DAT without it would cost the
// session a failed read every round.
export const FOOTER_ODS = [OD.actualVelocity, OD.actualPosition, OD.actualCurrent, OD.errorCode, OD.machineType];
const FOOTER_ROUND = 40;

// The last quality report since the link came up; null before the first.
function useQuality(connected: boolean): UartQuality | null {
  const [q, setQ] = useState<UartQuality | null>(null);
  useEffect(() => EventsOn(EVENT_QUALITY, (r: unknown) => r && typeof r === "object" && setQ(r as UartQuality)), []);
  useEffect(() => {
    if (!connected) setQ(null);
  }, [connected]);
  return q;
}

const BAR_COLOURS = ["#d9d9d9", "#ff4d4f", "#faad14", "#fadb14", "#52c41a"];

function QualityIcon({ level }: { level: LinkLevel }) {
  const n = Number(level);
  return (
    <svg width="18" height="14" viewBox="0 0 18 14" data-testid="link-quality" data-level={level} aria-label={`link ${level}`}>
      {[0, 1, 2, 3].map((i) => (
        <rect key={i} x={i * 4.5} y={10 - i * 3} width="3" height={4 + i * 3} fill={i < n ? BAR_COLOURS[n] : BAR_COLOURS[0]} />
      ))}
    </svg>
  );
}

function Lamp({ on, label, colour, testId }: { on: boolean; label: string; colour: string; testId: string }) {
  return (
    <span data-testid={testId} data-on={on ? "1" : "0"}>
      <Badge color={on ? colour : "#d9d9d9"} text={label} />
    </span>
  );
}

function Messages() {
  const dispatch = useDispatch();
  const { unread, msgs } = useSelector((s: RootState) => s.sysMsg);
  const t = intlFN;
  return (
    <Popover
      trigger="click"
      onOpenChange={(o) => o && dispatch(sysMsg.actions.read())}
      title={
        <Space>
          {t("frame.footer.messages")}
          <Button size="small" type="link" onClick={() => dispatch(sysMsg.actions.clear())}>
            {t("frame.footer.clear")}
          </Button>
        </Space>
      }
      content={
        msgs.length ? (
          <List
            size="small"
            style={{ maxHeight: 300, overflow: "auto", width: 360 }}
            dataSource={msgs}
            renderItem={(m) => (
              <List.Item key={m.id}>
                {m.date} {m.text}
              </List.Item>
            )}
          />
        ) : (
          <Empty image={Empty.PRESENTED_IMAGE_SIMPLE} description={t("frame.footer.noMessages")} />
        )
      }
    >
      <span data-testid="footer-messages" style={{ cursor: "pointer" }}>
        <Badge color={!msgs.length ? "#bfbfbf" : unread ? "#ff4d4f" : "#1677ff"} text={t("frame.footer.messages")} />
      </span>
    </Popover>
  );
}

export function Footer() {
  const { devNO, conn } = useSelector((s: RootState) => s.servCFG);
  const connected = useConnected();
  const q = useQuality(connected);
  const nos = devNO === null ? [] : [devNO];
  const vals = useWatch(FOOTER_KEY, nos, FOOTER_ODS, { w: FOOTER_ROUND });
  const stored = useIVs(nos, [OD.statusWord, OP_MODE]);
  const stsReply = stored[String(OD.statusWord)];
  useEffect(() => {
    if (devNO !== null) lazyLoadIv(devNO, OP_MODE);
  }, [devNO]);
  const sts = stsReply?.ok && typeof stsReply.data === "number" ? stsReply.data : null;
  const level = linkLevel(connected, q);
  const t = intlFN;
  const val = (od: number) => {
    const r = od === OP_MODE ? stored[String(od)] : vals[String(od)];
    return r?.ok ? String(r.data) : "-";
  };

  const tip = (
    <div data-testid="link-tip">
      <div>{t(connected ? "frame.card.connected" : "frame.card.disconnected")}</div>
      {connected &&
        qualityLines(q, conn as Record<string, unknown>).map((l) => (
          <div key={l.id}>
            {t(`frame.link.${l.id}` as "frame.link.delay")}
            {l.text}
          </div>
        ))}
    </div>
  );

  return (
    <div className="ws-footer" data-testid="footer" style={{ display: "flex", gap: 16, alignItems: "center", padding: "2px 8px", borderTop: "1px solid #e5e5e5", fontSize: 12, whiteSpace: "nowrap", overflow: "hidden" }}>
      <Messages />
      <Tooltip title={tip}>
        <Space size={4}>
          {t("frame.footer.link")}
          <QualityIcon level={level} />
        </Space>
      </Tooltip>
      <FaultIndicator no={devNO} code={vals[String(OD.errorCode)]?.ok ? Number(vals[String(OD.errorCode)]!.data) : null} fault={sts === null ? null : bit(sts, 3) === 1} />
      <Lamp testId="lamp-enable" on={sts !== null && bit(sts, 1) === 1} colour="#52c41a" label={t(sts !== null && bit(sts, 1) ? "frame.footer.enabled" : "frame.footer.disabled")} />
      <Lamp testId="lamp-estop" on={sts !== null && bit(sts, 5) === 0} colour="#ff4d4f" label={t("frame.footer.estop")} />
      <Lamp testId="lamp-limit" on={sts !== null && bit(sts, 11) === 1} colour="#faad14" label={t("frame.footer.limit")} />
      <span>
        {t("frame.footer.opMode")}: {val(OP_MODE)}
      </span>
      <span>
        {t("frame.footer.velocity")}: {val(OD.actualVelocity)}
      </span>
      <span>
        {t("frame.footer.position")}: {val(OD.actualPosition)}
      </span>
      <span>
        {t("frame.footer.current")}: {val(OD.actualCurrent)}
      </span>
    </div>
  );
}

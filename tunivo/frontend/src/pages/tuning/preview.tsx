// The preview of one stroke of the trial run: speed over time as the
// profile gives it, and the feedback position between the two limits.
import { Card, Typography } from "antd";
import { intlFN } from "../../app/lang";
import { useIVs } from "../../hooks/use_ivs";
import type { RowEnv } from "../params/row_env";
import { TOD } from "./drive_ops";
import { motionProfile, profilePoints } from "./motion";
import { shownIn, type Rows } from "./od_field";

const W = 320;
const H = 160;

export function Preview(p: { no: number; rows: Rows; env: RowEnv; start: number | null; end: number | null; position: number | null }) {
  const t = intlFN;
  const v = useIVs([p.no], [TOD.speed, TOD.acc, TOD.dec, TOD.pause]);
  const raw = (od: number) => (v[String(od)]?.ok ? v[String(od)]!.data : undefined);
  const A = shownIn(p.rows[TOD.speed], p.env, raw(TOD.speed), "rpm");
  const I = shownIn(p.rows[TOD.acc], p.env, raw(TOD.acc), "rps/s");
  const B = shownIn(p.rows[TOD.dec], p.env, raw(TOD.dec), "rps/s");
  const pause = Number(raw(TOD.pause));
  const perRev = Number(p.env.value(TOD.incPerRev));
  const S = p.start !== null && p.end !== null && perRev > 0 ? Math.abs(p.end - p.start) / perRev : NaN;
  const prof = A !== null && I !== null && B !== null ? motionProfile(A, I, B, S, pause) : null;
  const pts = prof ? profilePoints(prof) : [];
  const tMax = prof ? Math.max(prof.t4, 1) : 1;
  const vMax = prof ? Math.max(prof.peak, 1) : 1;
  const line = pts.map(([x, y]) => `${(x / tMax) * W},${H - (y / vMax) * H}`).join(" ");
  const lo = Math.min(p.start ?? 0, p.end ?? 0);
  const span = Math.abs((p.end ?? 0) - (p.start ?? 0));
  const at = p.position !== null && span > 0 ? Math.min(1, Math.max(0, (p.position - lo) / span)) : 0;
  return (
    <Card size="small" title={t("tuning.preview.title")} data-testid="preview" style={{ minWidth: 360 }}>
      <svg width={W} height={H} style={{ border: "1px solid #eee" }} data-kind={prof?.kind ?? ""} data-peak={prof?.peak ?? ""}>
        {line && <polyline points={line} fill="none" stroke="#1677ff" strokeWidth="2" />}
        {Array.from({ length: 10 }, (_, i) => (
          <line key={i} x1={(i * W) / 10} y1={H} x2={(i * W) / 10} y2={H - 4} stroke="#999" />
        ))}
      </svg>
      <div>
        <Typography.Text type="secondary">t / ms ({prof ? Math.round(prof.t4) : "-"})</Typography.Text>{" "}
        <Typography.Text type="secondary">V / rpm</Typography.Text>{" "}
        <Typography.Text data-testid="preview-peak">V = {prof ? prof.peak : "-"} rpm</Typography.Text>
      </div>
      <div>
        {t("tuning.preview.runWay")}: {t("tuning.preview.reciprocating")}
      </div>
      <svg width={W} height={16}>
        <line x1={0} y1={8} x2={W} y2={8} stroke="#ccc" />
        <circle cx={at * W} cy={8} r={6} fill="#52c41a" data-testid="preview-marker" />
      </svg>
    </Card>
  );
}

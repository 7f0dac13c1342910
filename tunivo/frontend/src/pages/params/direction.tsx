// The direction of rotation (0x607E:00), written as soon as it is chosen.
import { Radio } from "antd";
import { useEffect } from "react";
import { WriteODVal } from "../../binding/app";
import { intlFN } from "../../app/lang";
import { useIVs } from "../../hooks/use_ivs";
import { notifyError, notifySuccess } from "../../services/notify";
import { OD } from "../../services/od";
import { lazyLoadIv } from "../../store";
import { refreshValues } from "./refresh";
import { shortReply } from "./reply_text";

export function Direction({ no }: { no: number }) {
  const iv = useIVs([no], [OD.polarity])[String(OD.polarity)];
  useEffect(() => void lazyLoadIv(no, OD.polarity), [no]);
  return (
    <Radio.Group
      data-testid="direction"
      value={iv?.ok ? Number(iv.data) : undefined}
      onChange={async (e) => {
        const r = await WriteODVal(no, OD.polarity, e.target.value).catch(() => null);
        if (r && r.ok) notifySuccess();
        else notifyError(shortReply(r?.data));
        await refreshValues(no, [OD.polarity]);
      }}
    >
      <Radio value={0}>{intlFN("params.unit.forward")}</Radio>
      <Radio value={1}>{intlFN("params.unit.reverse")}</Radio>
    </Radio.Group>
  );
}

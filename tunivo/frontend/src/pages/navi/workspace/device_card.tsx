// The current device's card: identity, state, and in expert mode the
// firmware figures and the DAT choice.
import { Button, Descriptions, Space } from "antd";
import { useRef, useState } from "react";
import { useDispatch, useSelector } from "react-redux";
import { SetUARTDat } from "../../../binding/app";
import { useMcApp } from "../../../app";
import { intlFN } from "../../../app/lang";
import { useIVs } from "../../../hooks/use_ivs";
import { ClipboardSetText } from "../../../runtime";
import { notifyError, notifySuccess } from "../../../services/notify";
import { OD } from "../../../services/od";
import { bit } from "../../../services/values";
import type { RootState } from "../../../store";
import { servCFG } from "../../../store/models/serv_cfg";
import { DatSelect } from "../../dat_select";
import { machText } from "../../start/scan";
import { SerialDialog, StationDialog } from "../commands";

export const CARD_ODS = [
  OD.deviceName,
  OD.hardwareSerial,
  OD.softwareVersion,
  OD.machineType,
  OD.errorCode,
  OD.statusWord,
  OD.firmwareId,
  OD.od30100E,
  OD.od64101B,
];

export const hexText = (v: unknown) =>
  typeof v === "number" && Number.isFinite(v) ? `0x${v.toString(16).toUpperCase()}` : String(v ?? "-");

type Reply = { ok: boolean; data: unknown } | undefined;
const okData = (r: Reply) => (r && r.ok ? r.data : undefined);
const text = (v: unknown) => (v === undefined || v === null || v === "" ? undefined : String(v));

// The card's figures from the drive's replies, the project's values where
// the drive gave none.
export function cardFields(d: any, ivs: Record<string, Reply>) {
  const sts = okData(ivs[String(OD.statusWord)]);
  const online = ivs[String(OD.statusWord)]?.ok === true;
  const fault = typeof sts === "number" && bit(sts, 3) === 1;
  const mach = okData(ivs[String(OD.machineType)]);
  return {
    model: text(okData(ivs[String(OD.deviceName)])) ?? d?.name ?? "-",
    sn: text(okData(ivs[String(OD.hardwareSerial)])) ?? d?.sn ?? "-",
    version: text(okData(ivs[String(OD.softwareVersion)])) ?? "-",
    motor: typeof mach === "number" ? machText(mach) : d?.mach !== undefined ? machText(d.mach) : "-",
    error: fault ? hexText(okData(ivs[String(OD.errorCode)])) : null,
    online,
    crc: hexText(okData(ivs[String(OD.firmwareId)])),
    cpu: hexText(okData(ivs[String(OD.od30100E)])),
    barcode: text(okData(ivs[String(OD.od64101B)])) ?? "-",
  };
}

export function DeviceCard() {
  const app = useMcApp();
  const dispatch = useDispatch();
  const { devNO, dtxs } = useSelector((s: RootState) => s.servCFG);
  const d = dtxs.find((x) => x?.no === devNO);
  const ivs = useIVs(devNO === null ? [] : [devNO], CARD_ODS) as Record<string, Reply>;
  const [dialog, setDialog] = useState<"" | "station" | "sn">("");
  // The selector may settle its value by itself as its names arrive: only a
  // choice the user made changes the drive's DAT.
  const touched = useRef(false);
  if (!d || devNO === null) return null;
  const f = cardFields(d, ivs);
  const t = intlFN;

  const changeDat = async (dat: string) => {
    if (!touched.current || !dat || dat === d.dat) return;
    touched.current = false;
    const r = await SetUARTDat({ [devNO]: { dat_name: dat, mc_no: d.mc_no } }).catch(() => null);
    if (!r?.ok || !store_has(dtxs, devNO)) {
      notifyError(t("start.dat.switchFailed"));
      return;
    }
    dispatch(servCFG.actions.mergeCFG({ dtxs: dtxs.map((x) => (x?.no === devNO ? { ...x, dat } : x)) }));
    await app.freshDevDpj();
  };

  const items = [
    {
      key: "no",
      label: t("frame.card.station"),
      children: (
        <Space>
          <span>{d.mc_no ?? "-"}</span>
          <Button size="small" type="link" data-testid="card-station" onClick={() => setDialog("station")}>
            {t("frame.card.changeStation")}
          </Button>
        </Space>
      ),
    },
    { key: "model", label: t("frame.card.model"), children: f.model },
    {
      key: "sn",
      label: t("frame.card.sn"),
      children: (
        <Space>
          <span data-testid="card-sn">{f.sn}</span>
          <Button
            size="small"
            type="link"
            onClick={async () => (await ClipboardSetText(String(f.sn))) && notifySuccess(t("frame.card.copied"))}
          >
            {t("frame.card.copy")}
          </Button>
          {app.app_admin && (
            <Button size="small" type="link" data-testid="card-serial" onClick={() => setDialog("sn")}>
              {t("frame.card.editSn")}
            </Button>
          )}
        </Space>
      ),
    },
    { key: "ver", label: t("frame.card.version"), children: f.version },
    { key: "motor", label: t("frame.card.motor"), children: f.motor },
    { key: "err", label: t("frame.card.errorCode"), children: f.error ?? t("frame.card.noFault") },
    {
      key: "online",
      label: t("frame.card.online"),
      children: <span data-testid="card-online">{t(f.online ? "frame.card.connected" : "frame.card.disconnected")}</span>,
    },
    ...(app.app_admin
      ? [
          { key: "crc", label: t("frame.card.firmwareCrc"), children: f.crc },
          { key: "cpu", label: t("frame.card.cpuVersion"), children: f.cpu },
          { key: "bar", label: t("frame.card.motorBarcode"), children: f.barcode },
          {
            key: "dat",
            label: t("frame.card.dat"),
            children: (
              <div onMouseDown={() => (touched.current = true)} onKeyDown={() => (touched.current = true)}>
                <DatSelect
                  name={d.name ?? ""}
                  standardOf={dtxs[0]?.name ?? ""}
                  value={d.dat}
                  onChange={changeDat}
                  style={{ width: 140 }}
                />
              </div>
            ),
          },
        ]
      : []),
  ];

  return (
    <div className="device-card" data-testid="device-card">
      <Descriptions size="small" column={1} title={`${t("frame.card.current")} ${d.name ?? ""}`} items={items} />
      <StationDialog deviceId={String(devNO)} open={dialog === "station"} onClose={() => setDialog("")} />
      <SerialDialog deviceId={String(devNO)} open={dialog === "sn"} onClose={() => setDialog("")} />
    </div>
  );
}

const store_has = (dtxs: any[], no: number) => dtxs.some((x) => x?.no === no);

// The device card's dialogs: a new station number and a new serial number,
// each a sequence of drive steps that stops at the first failure and leaves
// the project as it was.
import { Alert, Button, Input, Modal, Space, Spin } from "antd";
import { useEffect, useState, type ReactElement } from "react";
import { useDispatch } from "react-redux";
import { GetOdVal, GetOdsVal, RestartUART, VerifyFactoryPass, WriteODVal } from "../../../binding/app";
import type { ACK } from "../../../binding/types";
import { intlFN, type MessageId } from "../../../app/lang";
import { pollUntil, reboot, saveMcCtl } from "../../../services/drive";
import { notifyError, notifySuccess } from "../../../services/notify";
import { dtxODs, OD } from "../../../services/od";
import { store } from "../../../store";
import { servCFG } from "../../../store/models/serv_cfg";
import { blockMisMatch, RunningTab } from "../../../store/models/small";
import { PASSWORD_OD, SAVE_SERIAL_OD, serialFormError, serialWrites, stationError } from "./decisions";
import { replaceDTX } from "./project_edit";

const t = intlFN;

export interface DeviceDialogProps {
  deviceId: string;
  open: boolean;
  onClose: () => void;
}

const STATION_SAVE_MS = 15_000;
const SERIAL_SAVE_MS = 5_000;
const REFUSED = "0x06010002";

function deviceOf(deviceId: string) {
  const no = Number(deviceId);
  return store.getState().servCFG.dtxs.find((d) => d.no === no);
}

async function write(no: number, od: number, value: unknown): Promise<ACK | null> {
  return WriteODVal(no, od, value).catch((e: Error) => ({ ok: false, data: e.message }) as ACK);
}

interface Step {
  text: string;
  ok?: boolean;
}

export function StationDialog({ deviceId, open, onClose }: DeviceDialogProps): ReactElement | null {
  const dispatch = useDispatch();
  const [text, setText] = useState("");
  const [error, setError] = useState<MessageId | null>(null);
  const [steps, setSteps] = useState<Step[]>([]);
  const [running, setRunning] = useState(false);
  const device = deviceOf(deviceId);
  const current: number | null = device ? (device.mc_no ?? device.no ?? null) : null;

  useEffect(() => {
    if (open) {
      setText("");
      setError(null);
      setSteps([]);
    }
  }, [open]);

  const run = async () => {
    const d = deviceOf(deviceId);
    if (!d) {
      notifyError(t("frame.station.noDevice"));
      return;
    }
    const err = stationError(text, d.mc_no ?? d.no);
    setError(err);
    if (err) return;
    const no: number = d.no;
    const next = Number(text.trim());
    const log: Step[] = [];
    const begin = (id: MessageId) => {
      log.push({ text: t(id) });
      setSteps([...log]);
    };
    const end = (ok: boolean) => {
      log[log.length - 1].ok = ok;
      setSteps([...log]);
      return ok;
    };
    setRunning(true);
    try {
      begin("frame.station.changing");
      const w = await write(no, OD.stationNumber, next);
      if (!end(!!w?.ok)) return;

      begin("frame.station.changed");
      try {
        await saveMcCtl(no, STATION_SAVE_MS);
        end(true);
      } catch {
        // What the drive was left at, for the record; the step failed.
        await GetOdVal(no, OD.saveControl).catch(() => null);
        end(false);
        return;
      }

      begin("frame.restart.running");
      const r = await RestartUART(no, next).catch(() => null);
      if (!end(!!r?.ok && Number(r.data) === next)) return;

      begin("fd.step.restart");
      await GetOdsVal([no], [...dtxODs], false).catch(() => null);
      end(true);

      const dtxs = store.getState().servCFG.dtxs.map((x) => (x.no === no ? { ...x, mc_no: next } : x));
      dispatch(servCFG.actions.mergeCFG({ dtxs }));
      log.push({ text: t("frame.station.ok"), ok: true });
      setSteps([...log]);
      notifySuccess(t("frame.station.ok"));
    } finally {
      setRunning(false);
    }
  };

  return (
    <Modal
      open={open}
      title={t("fd.station.title")}
      onCancel={running ? undefined : onClose}
      maskClosable={false}
      footer={[
        <Button key="c" disabled={running} onClick={onClose}>
          {t("fd.close")}
        </Button>,
        <Button key="ok" type="primary" loading={running} data-testid="station-confirm" onClick={run}>
          {t("frame.station.confirm")}
        </Button>,
      ]}
    >
      <Space direction="vertical" style={{ width: "100%" }}>
        <div>
          {t("fd.station.label")}: {current ?? "-"}
        </div>
        <Input
          data-testid="station-input"
          value={text}
          disabled={running}
          onChange={(e) => setText(e.target.value)}
          status={error ? "error" : undefined}
        />
        {error && (
          <div data-testid="station-error" style={{ color: "#cf1322" }}>
            {t(error)}
          </div>
        )}
        <ol data-testid="station-steps">
          {steps.map((s, i) => (
            <li key={i} data-ok={s.ok === undefined ? "" : String(s.ok)}>
              {s.text}
              {s.ok === undefined ? " …" : ` ${s.ok ? t("fd.step.ok") : t("frame.station.stepFailed")}`}
            </li>
          ))}
        </ol>
      </Space>
    </Modal>
  );
}

class StepFailed extends Error {}

export function SerialDialog({ deviceId, open, onClose }: DeviceDialogProps): ReactElement | null {
  const dispatch = useDispatch();
  const [password, setPassword] = useState("");
  const [serial, setSerial] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [running, setRunning] = useState(false);
  const [restarting, setRestarting] = useState(false);

  useEffect(() => {
    if (open) {
      setPassword("");
      setSerial("");
      setError(null);
    }
  }, [open]);

  const run = async () => {
    const formErr = serialFormError(password, serial);
    if (formErr) {
      setError(t(formErr));
      return;
    }
    const d = deviceOf(deviceId);
    if (!d) {
      setError(t("frame.station.noDevice"));
      return;
    }
    const no: number = d.no;
    setError(null);
    setRunning(true);
    const pw = password;
    try {
      const verified = await VerifyFactoryPass(pw).catch(() => null);
      if (!verified?.ok) {
        setError(t("frame.sn.passwordWrong"));
        return;
      }
      dispatch(blockMisMatch.actions.set(true));
      const writes = serialWrites(serial);
      // The drive takes the password as a number; it is never read back.
      const pwValue = /^\d+$/.test(pw) ? Number(pw) : pw;
      if (!(await write(no, PASSWORD_OD, pwValue))?.ok) throw new StepFailed(t("frame.sn.failed"));
      const first = await write(no, writes[0].od, writes[0].value);
      if (!first?.ok) throw new StepFailed(first?.data === REFUSED ? t("frame.sn.refused") : t("frame.sn.failed"));
      for (const w of writes.slice(1).sort((a, b) => a.od - b.od)) {
        if (!(await write(no, w.od, w.value))?.ok) throw new StepFailed(t("frame.sn.failed"));
      }
      if (!(await pollUntil(no, OD.eepromState, (v) => Number(v) === 0, SERIAL_SAVE_MS)))
        throw new StepFailed(t("cmd.eepromCheckFailed"));
      if (!(await write(no, SAVE_SERIAL_OD, 1))?.ok) throw new StepFailed(t("frame.sn.failed"));
      if (!(await pollUntil(no, SAVE_SERIAL_OD, (v) => Number(v) === 0, SERIAL_SAVE_MS)))
        throw new StepFailed(t("frame.sn.failed"));
      setRestarting(true);
      try {
        await reboot(no);
      } catch {
        throw new StepFailed(t("frame.sn.failed"));
      } finally {
        setRestarting(false);
      }
      const back = await GetOdVal(no, OD.hardwareSerial).catch(() => null);
      if (!back?.ok || back.data !== serial) throw new StepFailed(t("frame.sn.failed"));
      replaceDTX(dispatch, no, { sn: serial });
      dispatch(RunningTab.actions.reset());
      notifySuccess(t("frame.sn.ok"));
      onClose();
    } catch (e) {
      const text = e instanceof StepFailed ? e.message : t("frame.sn.failed");
      setError(text);
      notifyError(text);
    } finally {
      dispatch(blockMisMatch.actions.set(false));
      setRunning(false);
    }
  };

  return (
    <Modal
      open={open}
      title={t("frame.sn.title")}
      onCancel={running ? undefined : onClose}
      maskClosable={false}
      footer={[
        <Button key="c" disabled={running} onClick={onClose}>
          {t("fd.cancel")}
        </Button>,
        <Button key="ok" type="primary" loading={running} data-testid="sn-confirm" onClick={run}>
          {t("fd.confirm")}
        </Button>,
      ]}
    >
      {restarting && <Spin fullscreen tip={t("frame.restart.running")} />}
      <Space direction="vertical" style={{ width: "100%" }}>
        <Alert type="warning" message={`${t("fd.risk")}: ${t("frame.sn.warn")}`} />
        <label>
          {t("frame.sn.password")}
          <Input.Password
            data-testid="sn-password"
            autoComplete="off"
            value={password}
            disabled={running}
            onChange={(e) => setPassword(e.target.value)}
          />
        </label>
        <label>
          {t("frame.sn.newSn")}
          <Input data-testid="sn-serial" value={serial} disabled={running} onChange={(e) => setSerial(e.target.value)} />
        </label>
        {error && (
          <div data-testid="sn-error" style={{ color: "#cf1322" }}>
            {error}
          </div>
        )}
      </Space>
    </Modal>
  );
}

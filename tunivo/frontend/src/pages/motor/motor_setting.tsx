// The motor: how the drive knows it (library, encoder, user-defined), its
// code, its parameters (edited here, then applied or saved), and the user
// motor library.
import { Button, Card, Input, List, Modal, Space, Table } from "antd";
import { useEffect, useState, type ReactElement } from "react";
import { GetMtCfg, OpenMultipleFiles, SaveMcLib, SetMtCfg, WriteODVal } from "../../binding/app";
import { intlFN, type MessageId } from "../../app/lang";
import { useWatch } from "../../hooks/use_watch";
import { reboot, saveMcCtl, saveMcParams } from "../../services/drive";
import { messageText, replyMessage } from "../../services/reply";
import { notifyError, notifySuccess, notifyWarning } from "../../services/notify";
import { readInt } from "../navi/commands/drive_steps";
import { odHex, type DatIX } from "../params/dat_ix";
import { confirmAsync } from "../params/import_dialog";
import { useScreenProps } from "../params/screen_props";
import type { TabScreenProps } from "../tab_screen";
import { failText, FieldList, shownValue, typedValue, useDatRows } from "./fields";
import {
  CONFIG_MODE,
  CONFIG_MODE_TEXT,
  INIT_CONTROL_VALUE,
  LIBRARY_CODES,
  MOTOR_OD,
  MOTOR_PARAM_ODS,
  packCode,
  PROTOCOLS,
  restoredOnRestart,
  unpackCode,
  type ConfigMode,
} from "./motor_code";
import { applyMotor, switchToEncoder, switchToLibrary, type ApplyFailure, type MotorPort, type StepResult } from "./motor_steps";
import { addMotor, importMotors, motorFile, motorsOf, MOTOR_FILE_EXT, removeMotor, renameMotor, withMotors, type UserMotors } from "./user_motors";

// The function settings beside the motor parameters.
const FUNCTION_ODS = [0x641017, 0x605b00];

function portOf(no: number): MotorPort {
  return {
    async write(od, value) {
      const r = await WriteODVal(no, od, value).catch((e: Error) => ({ ok: false, data: e.message }));
      return r && r.ok ? { ok: true } : { ok: false, text: messageText(replyMessage(r?.data)) };
    },
    read: (od) => readInt(no, od),
    saveMcParams: () => saveMcParams(no),
    saveMcCtl: () => saveMcCtl(no),
    reboot: () => reboot(no),
  };
}

const stepText = (r: StepResult): string =>
  r.ok ? "" : [intlFN(r.msg), r.detail ? intlFN(r.detail) : "", r.reply ?? ""].filter(Boolean).join("\n");

export function MotorSetting(props: Partial<TabScreenProps>): ReactElement {
  const sp = useScreenProps(props, "mc_cfg");
  const no = sp.no;
  const live = useWatch("dat_input_mc_cfg", Number.isFinite(no) ? [no] : [], [MOTOR_OD.configMode, MOTOR_OD.code, MOTOR_OD.encoderType, MOTOR_OD.machineType, ...MOTOR_PARAM_ODS]);
  const rows = useDatRows(no, MOTOR_PARAM_ODS);
  const num = (od: number) => (live[String(od)]?.ok ? Number(live[String(od)]!.data) : null);
  const mode = num(MOTOR_OD.configMode) as ConfigMode | null;
  const codeIv = live[String(MOTOR_OD.code)];

  const [draft, setDraft] = useState<Record<number, string>>({});
  const [busy, setBusy] = useState("");
  const [pickedCode, setPickedCode] = useState<string>("V0");
  const [pickedType, setPickedType] = useState<string>(PROTOCOLS[0].code);
  const [switching, setSwitching] = useState<ConfigMode | null>(null);
  const [cfg, setCfg] = useState<Record<string, unknown>>({});
  const [userName, setUserName] = useState("");
  const [pickedUser, setPickedUser] = useState<string | null>(null);
  const [confirm, setConfirm] = useState<{ code: number; rows: { ix: DatIX; text: string }[] } | null>(null);
  const [failures, setFailures] = useState<ApplyFailure[] | null>(null);
  const [renaming, setRenaming] = useState<{ from: string; to: string } | null>(null);
  const motors = motorsOf(cfg);

  const loadLibrary = async (): Promise<boolean> => {
    const r = await GetMtCfg().catch(() => null);
    if (!r || !r.ok) {
      notifyError(intlFN("motor.switch.userLibraryFailed"));
      return false;
    }
    setCfg(r.data && typeof r.data === "object" ? (r.data as Record<string, unknown>) : {});
    return true;
  };
  useEffect(() => {
    void loadLibrary();
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  const storeLibrary = async (next: UserMotors) => {
    const c = withMotors(cfg, next);
    const r = await SetMtCfg(c).catch(() => null);
    if (!r || !r.ok) return notifyError(failText(r));
    setCfg(c);
  };

  // The panel's text of a parameter: the draft, else the drive's value.
  const textOf = (od: number): string => {
    if (Object.hasOwn(draft, od)) return draft[od];
    const ix = rows.get(od);
    const iv = live[String(od)];
    return ix && iv?.ok ? shownValue(no, ix, iv) : "";
  };
  const panelRows = MOTOR_PARAM_ODS.map((od) => rows.get(od)).filter((ix): ix is DatIX => !!ix && ix.w);

  const reread = async () => {
    setBusy("reread");
    notifyWarning(intlFN("motor.basic.rereading"));
    const v = await readInt(no, MOTOR_OD.code);
    setBusy("");
    if (v === null) notifyError(intlFN("motor.basic.codeReadFailed"));
    else {
      setDraft({});
      notifySuccess(intlFN("motor.basic.rereadDone"));
    }
  };

  const doSwitch = async (to: ConfigMode) => {
    setSwitching(null);
    setBusy("switch");
    try {
      const port = portOf(no);
      let r: StepResult;
      if (to === CONFIG_MODE.library) r = await switchToLibrary(port, packCode(pickedCode) ?? 0);
      else if (to === CONFIG_MODE.encoder) r = await switchToEncoder(port, packCode(pickedType) ?? 0, num(MOTOR_OD.encoderType));
      else {
        const m = pickedUser ? motors[pickedUser] : undefined;
        if (!m) return notifyError(intlFN("motor.switch.userLibraryFailed"));
        return openApply(m.code, Object.fromEntries(Object.entries(m.params).map(([k, v]) => [Number(k), String(v)])));
      }
      if (r.ok) notifySuccess(intlFN("motor.switch.done"));
      else Modal.error({ title: intlFN(r.msg), content: <div style={{ whiteSpace: "pre-line" }} data-testid="switch-failed">{stepText(r)}</div> });
    } finally {
      setBusy("");
    }
  };

  // The confirmation of an apply, with the values the panel (or a user motor) gives.
  const openApply = (code: number, values: Record<number, string> = {}) => {
    const rs = panelRows.map((ix) => ({ ix, text: Object.hasOwn(values, ix.index) ? values[ix.index] : textOf(ix.index) }));
    setConfirm({ code, rows: rs });
  };

  const runApply = async (save: boolean) => {
    const c = confirm;
    setConfirm(null);
    if (!c) return;
    setBusy("apply");
    try {
      const port = portOf(no);
      const applyRows = c.rows.map(({ ix, text }) => {
        const t = typedValue(no, ix, text);
        return { od: ix.index, value: t.ok ? t.value : undefined };
      });
      const r = await applyMotor(port, c.code, applyRows);
      if (!r.ok) return notifyError(stepText(r.step));
      if (r.failures.length) setFailures(r.failures);
      else notifySuccess();
      if (!save) return;
      try {
        await port.saveMcParams();
        await port.reboot();
      } catch (e) {
        return notifyError(e instanceof Error ? e.message : intlFN("cmd.saveMcParamsFailed"));
      }
      if (await confirmAsync(intlFN("common.tip"), intlFN("motor.apply.initAsk"), intlFN("motor.apply.yes"))) {
        const w = await port.write(MOTOR_OD.initControl, INIT_CONTROL_VALUE);
        if (!w.ok) notifyError(`${intlFN("motor.switch.initCtlFailed")} ${w.text}`);
      }
      setDraft({});
    } finally {
      setBusy("");
    }
  };

  const save = async () => {
    setBusy("save");
    try {
      const port = portOf(no);
      const code = num(MOTOR_OD.code) ?? 0;
      const r = await applyMotor(
        port,
        code,
        panelRows.map((ix) => {
          const t = typedValue(no, ix, textOf(ix.index));
          return { od: ix.index, value: t.ok ? t.value : undefined };
        }),
      );
      if (!r.ok) return notifyError(stepText(r.step));
      if (r.failures.length) return setFailures(r.failures);
      try {
        await port.saveMcParams();
      } catch (e) {
        return notifyError(e instanceof Error ? e.message : intlFN("cmd.saveMcParamsFailed"));
      }
      setDraft({});
      const later = panelRows.filter((ix) => ix.b);
      const content = (
        <div data-testid="save-restart-needed">
          <p>{intlFN("motor.save.restartNeeded")}</p>
          <ul>
            {later.map((ix) => (
              <li key={ix.index}>
                {odHex(ix.index)} {ix.ix_name}
              </li>
            ))}
          </ul>
        </div>
      );
      const now = await confirmAsync(intlFN("common.tip"), content, intlFN("motor.save.restartNow"), intlFN("motor.save.restartLater"));
      if (now) await port.reboot().catch((e: Error) => notifyError(e.message));
    } finally {
      setBusy("");
    }
  };

  const createMotor = async () => {
    const params: Record<string, number> = {};
    for (const ix of panelRows) {
      const t = typedValue(no, ix, textOf(ix.index));
      if (t.ok) params[String(ix.index)] = Number(t.value);
    }
    const next = addMotor(motors, userName, { code: num(MOTOR_OD.code) ?? 0, params });
    if (next === "exists") return notifyError(intlFN("motor.user.exists"));
    if (next === "empty" || next === "missing") return notifyError(intlFN("motor.field.required"));
    await storeLibrary(next);
    setUserName("");
    notifySuccess();
  };

  const importFiles = async () => {
    const r = await OpenMultipleFiles({
      Title: intlFN("motor.user.import"),
      Filters: [{ DisplayName: intlFN("motor.user.fileType"), Pattern: `*.${MOTOR_FILE_EXT}` }],
    }).catch(() => null);
    if (!r || !r.ok || !Array.isArray(r.data)) return;
    const got = importMotors(motors, r.data.map(String));
    if (got.refused) notifyError(`${intlFN("motor.posTable.readError")} (${got.refused})`);
    await storeLibrary(got.motors);
  };

  const exportMotor = async (name: string) => {
    const r = await SaveMcLib({ [`${name}.${MOTOR_FILE_EXT}`]: motorFile(name, motors[name]) }).catch(() => null);
    if (r && r.ok) notifySuccess();
    else if (r) notifyError(failText(r));
  };

  const codeText = codeIv ? (codeIv.ok ? unpackCode(codeIv.data) : intlFN("motor.basic.codeReadFailed")) : "";
  const noValue = (t: string) => t.trim() === "";
  return (
    <div style={{ padding: 8 }} data-testid="motor-setting">
      <Space align="start" wrap>
        <Card size="small" title={intlFN("motor.basic.title")} style={{ width: 560 }}>
          <Space direction="vertical" style={{ width: "100%" }}>
            <Space>
              <span>{intlFN("motor.basic.configMode")}</span>
              <span data-testid="motor-mode">{mode !== null && CONFIG_MODE_TEXT[mode] ? intlFN(CONFIG_MODE_TEXT[mode]) : "-"}</span>
            </Space>
            <Space>
              <span>{intlFN("motor.basic.code")}</span>
              <span data-testid="motor-code">{codeText}</span>
              <Button size="small" loading={busy === "reread"} onClick={() => void reread()}>
                {intlFN(mode === CONFIG_MODE.encoder ? "motor.basic.rereadEncoder" : "motor.basic.rereadLibrary")}
              </Button>
            </Space>
            <Space>
              <span>{intlFN("motor.mode.library")}</span>
              <select data-testid="library-code" style={{ width: 100 }} value={pickedCode} onChange={(e) => setPickedCode(e.target.value)}>
                {LIBRARY_CODES.map((c) => (
                  <option key={c} value={c}>
                    {c}
                  </option>
                ))}
              </select>
              <Button data-testid="switch-library" disabled={!!busy} onClick={() => setSwitching(CONFIG_MODE.library)}>
                {intlFN("motor.mode.library")}
              </Button>
            </Space>
            <Space>
              <span>{intlFN("motor.mode.encoder")}</span>
              <select data-testid="encoder-type" style={{ width: 260 }} value={pickedType} onChange={(e) => setPickedType(e.target.value)}>
                {PROTOCOLS.filter((p) => p.selectable).map((p) => (
                  <option key={p.code} value={p.code}>
                    {intlFN(p.label)}
                  </option>
                ))}
              </select>
              <Button data-testid="switch-encoder" disabled={!!busy} onClick={() => setSwitching(CONFIG_MODE.encoder)}>
                {intlFN("motor.mode.encoder")}
              </Button>
            </Space>
            <Space>
              <span>{intlFN("motor.mode.custom")}</span>
              <select data-testid="user-motor" style={{ width: 200 }} value={pickedUser ?? ""} onChange={(e) => setPickedUser(e.target.value || null)}>
                <option value="">{intlFN("motor.dict.choose")}</option>
                {Object.keys(motors).map((n) => (
                  <option key={n} value={n}>
                    {n}
                  </option>
                ))}
              </select>
              <Button data-testid="switch-custom" disabled={!!busy || !pickedUser} onClick={() => setSwitching(CONFIG_MODE.custom)}>
                {intlFN("motor.mode.custom")}
              </Button>
            </Space>
            <Space>
              <span>{intlFN("motor.basic.customName")}</span>
              <Input data-testid="user-name" style={{ width: 200 }} value={userName} onChange={(e) => setUserName(e.target.value)} />
              <Button data-testid="user-create" onClick={() => void createMotor()}>
                {intlFN("motor.basic.create")}
              </Button>
            </Space>
          </Space>
        </Card>
        <Card size="small" title={intlFN("motor.user.title")} style={{ width: 420 }} extra={<Button size="small" data-testid="user-import" onClick={() => void importFiles()}>{intlFN("motor.user.import")}</Button>}>
          <List
            size="small"
            dataSource={Object.keys(motors)}
            renderItem={(n) => (
              <List.Item
                data-user={n}
                actions={[
                  <a key="r" onClick={() => setRenaming({ from: n, to: n })}>{intlFN("motor.user.rename")}</a>,
                  <a key="d" onClick={() => void storeLibrary(removeMotor(motors, n))}>{intlFN("motor.user.delete")}</a>,
                  <a key="e" onClick={() => void exportMotor(n)}>{intlFN("motor.user.export")}</a>,
                ]}
              >
                {n}
              </List.Item>
            )}
          />
        </Card>
      </Space>

      <Card size="small" title={intlFN("motor.panel.info")} style={{ marginTop: 8 }}>
        {panelRows.map((ix) => (
          <div key={ix.index} className="motor-param" data-od={odHex(ix.index)} style={{ display: "grid", gridTemplateColumns: "240px 200px", gap: 8, marginBottom: 4 }}>
            <span>{ix.ix_name}</span>
            <Input size="small" value={textOf(ix.index)} onChange={(e) => setDraft((d) => ({ ...d, [ix.index]: e.target.value }))} />
          </div>
        ))}
        <Space style={{ marginTop: 8 }}>
          <Button type="primary" data-testid="motor-apply" disabled={!!busy} onClick={() => openApply(num(MOTOR_OD.code) ?? 0)}>
            {intlFN("motor.panel.apply")}
          </Button>
          <Button data-testid="motor-save" disabled={!!busy} loading={busy === "save"} onClick={() => void save()}>
            {intlFN("motor.common.save")}
          </Button>
        </Space>
      </Card>
      <Card size="small" title={intlFN("motor.panel.functions")} style={{ marginTop: 8 }}>
        <FieldList no={no} ods={FUNCTION_ODS} watchKey="mc_cfg_functions" />
      </Card>

      <Modal
        open={switching !== null}
        title={intlFN("motor.switch.ask")}
        okText={intlFN("motor.switch.confirm")}
        onOk={() => switching !== null && void doSwitch(switching)}
        onCancel={() => setSwitching(null)}
      >
        {intlFN("motor.switch.restartNote")}
      </Modal>

      <Modal
        open={confirm !== null}
        title={`${intlFN("motor.apply.confirm")}${confirm?.rows.some((r) => restoredOnRestart(confirm.code, r.ix.index)) ? intlFN("motor.apply.someRestored") : ""}`}
        width={720}
        onCancel={() => setConfirm(null)}
        footer={[
          <Button key="w" data-testid="apply-write-only" onClick={() => void runApply(false)}>
            {intlFN("motor.apply.writeOnly")}
          </Button>,
          <Button key="s" type="primary" data-testid="apply-save-restart" onClick={() => void runApply(true)}>
            {intlFN("motor.apply.saveRestart")}
          </Button>,
        ]}
      >
        <Table
          size="small"
          rowKey={(r) => r.ix.index}
          pagination={false}
          dataSource={confirm?.rows ?? []}
          columns={[
            { title: intlFN("motor.apply.colIndex"), render: (_: unknown, r: { ix: DatIX; text: string }) => odHex(r.ix.index) },
            { title: intlFN("motor.apply.colArea"), render: () => intlFN("motor.panel.info") },
            { title: intlFN("motor.common.name"), render: (_: unknown, r: { ix: DatIX; text: string }) => r.ix.ix_name },
            {
              title: intlFN("motor.apply.colNote"),
              render: (_: unknown, r: { ix: DatIX; text: string }) => {
                if (noValue(r.text)) return intlFN("motor.apply.noValue");
                return restoredOnRestart(confirm?.code, r.ix.index) ? `${r.text} (${intlFN("motor.apply.restoredOnRestart")})` : r.text;
              },
            },
          ]}
        />
      </Modal>

      <Modal open={failures !== null} title={intlFN("motor.apply.failed")} onOk={() => setFailures(null)} onCancel={() => setFailures(null)}>
        <p>{intlFN("motor.apply.checkInput")}</p>
        <ul data-testid="apply-failures">
          {(failures ?? []).map((f) => (
            <li key={f.od}>
              {odHex(f.od)} {rows.get(f.od)?.ix_name ?? ""}: {f.noValue ? intlFN("motor.apply.noValue") : f.reason}
            </li>
          ))}
        </ul>
      </Modal>

      <Modal
        open={renaming !== null}
        title={intlFN("motor.user.rename")}
        onCancel={() => setRenaming(null)}
        onOk={async () => {
          if (!renaming) return;
          const next = renameMotor(motors, renaming.from, renaming.to);
          if (typeof next === "string") return notifyError(intlFN((next === "exists" ? "motor.user.exists" : "motor.field.required") as MessageId));
          setRenaming(null);
          await storeLibrary(next);
        }}
      >
        <Input data-testid="user-rename" value={renaming?.to ?? ""} onChange={(e) => renaming && setRenaming({ ...renaming, to: e.target.value })} />
      </Modal>
    </div>
  );
}

export default MotorSetting;

// The function-bar commands the frame carries out itself. Each is raised as
// the in-page command "fn" and cleared once handled.
import { Modal, Spin } from "antd";
import { useEffect, useState } from "react";
import { OpenPdfDoc, WriteODVal } from "../../binding/app";
import { useMcApp } from "../../app";
import { intlFN } from "../../app/lang";
import { randomId } from "../../app/options";
import { getAppEnv } from "../../env";
import { clearFn } from "../../hooks/events";
import { BrowserOpenURL } from "../../runtime";
import { saveMcCtl, saveMcParams } from "../../services/drive";
import { HUB_FN, hub } from "../../services/hub";
import { notifyError, notifySuccess } from "../../services/notify";
import { OD } from "../../services/od";
import { replyMessage } from "../../services/reply";
import { store } from "../../store";
import { openFunctionTab } from "./workspace/tab_actions";
import { FactoryResetDialog } from "../faults/factory_reset";
import { FirmwareDialog } from "../firmware/firmware_dialog";
import { AssistantPanel, FeedbackForm, UpdateView, VersionDialogs, useStartUpdateCheck } from "../update";
import type { NewAppData } from "../update/version_dialog";

export const FRAME_FNS = new Set([
  "user_manual",
  "velor_site",
  "wave",
  "dio",
  "tune_on",
  "fault",
  "ai_help",
  "init_param",
  "save_ctl_param",
  "save_mc_param",
  "factoryReset",
  "firmware_brush",
  "app_version",
  "feedback",
]);

// Raises a function-bar key.
export const raiseFn = (key: string) => hub.emit(HUB_FN, key);

// The value the drive takes at 0x2FF0:01 to initialise its control parameters.
const INIT_PARAMS = 10;

export function FrameFns() {
  const app = useMcApp();
  const [saving, setSaving] = useState("");
  const [assistant, setAssistant] = useState("");
  const [factory, setFactory] = useState(false);
  const [firmware, setFirmware] = useState(false);
  const [version, setVersion] = useState(false);
  const [feedback, setFeedback] = useState(false);
  const [startUpdate, setStartUpdate] = useState<NewAppData | null>(null);
  useStartUpdateCheck(setStartUpdate);

  useEffect(() => {
    const run = async (key: string) => {
      const devNO = store.getState().servCFG.devNO;
      switch (key) {
        case "user_manual": {
          const r = await OpenPdfDoc(app.lang).catch(() => null);
          if (!r?.ok) notifyError(intlFN("frame.cmd.manualFailed"));
          break;
        }
        case "velor_site": {
          const env = getAppEnv();
          const url = app.lang === "en-US" ? env.VELOR_EN_SITE : env.VELOR_ZH_SITE;
          if (url) BrowserOpenURL(url);
          break;
        }
        case "wave":
        case "dio":
        case "tune_on":
        case "fault":
          await openFunctionTab(devNO, key);
          break;
        case "ai_help":
          setAssistant(randomId());
          break;
        case "factoryReset":
          setFactory(true);
          break;
        case "firmware_brush":
          setFirmware(true);
          break;
        case "app_version":
          setVersion(true);
          break;
        case "feedback":
          setFeedback(true);
          break;
        case "init_param":
          Modal.confirm({
            title: intlFN("frame.cmd.initTitle"),
            content: intlFN("frame.cmd.initWarn"),
            onOk: async () => {
              if (devNO === null) return;
              const r = await WriteODVal(devNO, OD.saveControl, INIT_PARAMS).catch(() => null);
              if (r?.ok) notifySuccess();
              else notifyError(replyMessage(r?.data ?? ""));
            },
          });
          break;
        case "save_ctl_param":
        case "save_mc_param": {
          if (devNO === null) break;
          const ctl = key === "save_ctl_param";
          setSaving(intlFN(ctl ? "frame.cmd.savingCtl" : "frame.cmd.savingMc"));
          try {
            await (ctl ? saveMcCtl(devNO) : saveMcParams(devNO));
            notifySuccess();
          } catch (err) {
            notifyError(err instanceof Error && err.message ? err.message : intlFN("common.fetchFailed"));
          } finally {
            setSaving("");
          }
          break;
        }
      }
    };
    return hub.on(HUB_FN, (key: unknown) => {
      if (typeof key !== "string" || !FRAME_FNS.has(key)) return;
      clearFn();
      run(key);
    });
  }, [app.lang]);

  return (
    <>
      <Spin spinning={!!saving} fullscreen description={saving} />
      {factory && <FactoryResetDialog onClose={() => setFactory(false)} />}
      <FirmwareDialog open={firmware} onClose={() => setFirmware(false)} />
      <VersionDialogs open={version} onClose={() => setVersion(false)} />
      {startUpdate && <UpdateView app={startUpdate} onClose={() => setStartUpdate(null)} />}
      {feedback && <FeedbackForm onClose={() => setFeedback(false)} />}
      {assistant && <AssistantPanel key={assistant} onClose={() => setAssistant("")} />}
    </>
  );
}

// The page's main frame (route "Navi", and the page's first route): title
// bar, top menu and function bar over the start page or the workspace.
import { Suspense, lazy, useEffect, useMemo, useState } from "react";
import { useSelector } from "react-redux";
import { GetDatCFG } from "../../binding/app";
import { useMcApp } from "../../app";
import { useWatch } from "../../hooks/use_watch";
import { OD } from "../../services/od";
import type { RootState } from "../../store";
import { useIVs } from "../../hooks/use_ivs";
import { identOf } from "../../services/ident";
import { ConnWatcher } from "./conn_button";
import { followOnline } from "./conn_state";
import { FrameContext, functionTrees, type FrameState } from "./frame_context";
import { FrameFns } from "./frame_fns";
import { TopMenu } from "./function_bar";
import { TitleBar } from "./title_bar";
import { parseFunctions } from "./workspace/func_tree";
import Workspace from "./workspace";

const StartPage = lazy(() => import("../start"));

export const STATUS_KEY = "dtx_sts";

// The function menu of the current device, read again when the device, its
// DAT, the language or appId changes.
function useFunctions(devNO: number | null, dat: string): FrameState {
  const app = useMcApp();
  const [state, setState] = useState<FrameState>({ functions: null, functionsFailed: false });
  useEffect(() => {
    if (devNO === null) {
      setState({ functions: null, functionsFailed: false });
      return;
    }
    let gone = false;
    setState({ functions: functionTrees.get(devNO) ?? null, functionsFailed: false });
    GetDatCFG(devNO, "Function")
      .then((r) => {
        if (gone) return;
        if (!r?.ok) return setState({ functions: [], functionsFailed: true });
        const tree = parseFunctions(r.data);
        functionTrees.set(devNO, tree);
        setState({ functions: tree, functionsFailed: false });
      })
      .catch(() => !gone && setState({ functions: [], functionsFailed: true }));
    return () => {
      gone = true;
    };
  }, [devNO, dat, app.lang, app.appId]);
  return state;
}

// The status word of every device, whose replies tell which are online.
function StatusWatch({ ids }: { ids: number[] }) {
  useWatch(STATUS_KEY, ids, [OD.statusWord], { hex: true });
  const sts = useIVs(ids, [OD.statusWord], "ident");
  const replies = ids.map((no) => sts[identOf(no, OD.statusWord)]);
  const online = replies.filter((r) => r?.ok).length;
  const answered = replies.filter((r) => r).length;
  useEffect(() => followOnline(online, answered), [online, answered, sts]);
  return null;
}

export default function Navi() {
  const app = useMcApp();
  const { devNO, dtxs } = useSelector((s: RootState) => s.servCFG);
  const dat = dtxs.find((d) => d?.no === devNO)?.dat ?? "";
  const frame = useFunctions(devNO, dat);
  const ids = useMemo(() => dtxs.map((d) => d?.no).filter((n): n is number => typeof n === "number"), [dtxs]);
  const hasProject = ids.length > 0;
  const onStart = app.activeMenu === "st" || !hasProject;

  return (
    <FrameContext.Provider value={frame}>
      <div className="navi" data-testid="navi" style={{ display: "flex", flexDirection: "column", height: "100%", background: "#fff" }}>
        <TitleBar />
        <TopMenu />
        <div style={{ flex: 1, minHeight: 0, overflow: "auto", display: onStart ? "block" : "none" }}>
          <Suspense fallback={null}>{onStart && <StartPage />}</Suspense>
        </div>
        {hasProject && (
          <div style={{ flex: 1, minHeight: 0, display: onStart ? "none" : "flex", flexDirection: "column" }}>
            <Workspace shown={!onStart} />
          </div>
        )}
        {hasProject && <StatusWatch ids={ids} />}
        <ConnWatcher active={hasProject && !onStart} />
        <FrameFns />
      </div>
    </FrameContext.Provider>
  );
}

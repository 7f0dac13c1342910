// The connect button of the function bar, and the reconnect dialog that a
// failed start or a lost link opens.
import { Button } from "antd";
import { useEffect, useRef, useSyncExternalStore } from "react";
import { useDispatch, useSelector } from "react-redux";
import { GetOdsVal, StartUART, StopUART } from "../../binding/app";
import { useMcApp } from "../../app";
import { intlFN } from "../../app/lang";
import { randomId } from "../../app/options";
import { dtxODs } from "../../services/od";
import { store, type RootState } from "../../store";
import { RunningTab } from "../../store/models/small";
import { ReconnectDialog } from "../start/reconnect_dialog";
import { followAbort, setConnected, useConnected } from "./conn_state";

// Whether the reconnect dialog shows, and whether a start or stop runs.
let state = { reconnect: false, busy: false };
const listeners = new Set<() => void>();
function setState(p: Partial<typeof state>) {
  state = { ...state, ...p };
  for (const l of [...listeners]) l();
}
function useConnUi() {
  return useSyncExternalStore(
    (cb) => (listeners.add(cb), () => listeners.delete(cb)),
    () => state,
  );
}

const idsOf = (dtxs: any[]): number[] => dtxs.map((d) => d?.no).filter((n): n is number => typeof n === "number");

export function ConnectButton() {
  const dtxs = useSelector((s: RootState) => s.servCFG.dtxs);
  const connected = useConnected();
  const { busy } = useConnUi();

  const toggle = async () => {
    if (state.busy) return;
    const ids = idsOf(dtxs);
    setState({ busy: true });
    try {
      if (connected) {
        const r = await StopUART(ids).catch(() => null);
        if (r?.ok) setConnected(false);
        return;
      }
      const started = await StartUART(ids).catch(() => null);
      const read = started?.ok ? await GetOdsVal(ids, [...dtxODs], false).catch(() => null) : null;
      setConnected(!!read?.ok);
      if (!read?.ok) setState({ reconnect: true });
    } finally {
      setState({ busy: false });
    }
  };

  return (
    <Button size="small" data-testid="fn-conn" loading={busy} onClick={toggle}>
      {intlFN(connected ? "frame.fn.disconn" : "frame.fn.conn")}
    </Button>
  );
}

// Mounted once by the frame: follows the session's abort event and, while
// the workspace with the connect button is shown (active), shows the
// reconnect dialog. The start page has its own ways to reconnect.
export function ConnWatcher({ active }: { active: boolean }) {
  const app = useMcApp();
  const dispatch = useDispatch();
  const dtxs = useSelector((s: RootState) => s.servCFG.dtxs);
  const { reconnect } = useConnUi();
  const sig = idsOf(dtxs).join(",");

  const activeRef = useRef(active);
  activeRef.current = active;
  // Only a link that was up and got lost asks to reconnect: a project still
  // opening has its own reconnect dialog, and one opened without its drives
  // was never connected.
  useEffect(
    () =>
      followAbort((lost, was) => {
        if (!lost) setState({ reconnect: false });
        else if (was && activeRef.current && store.getState().servCFG.dtxs.length > 0) setState({ reconnect: true });
      }),
    [],
  );
  useEffect(() => {
    if (!active) setState({ reconnect: false });
  }, [active]);
  useEffect(() => {
    if (!sig) setConnected(false);
  }, [sig]);

  return (
    <ReconnectDialog
      open={reconnect}
      onClose={() => {
        setState({ reconnect: false });
      }}
      onConnected={async () => {
        setState({ reconnect: false });
        setConnected(true);
        dispatch(RunningTab.actions.reset());
        app.setAppOptions({ appId: randomId() });
      }}
    />
  );
}

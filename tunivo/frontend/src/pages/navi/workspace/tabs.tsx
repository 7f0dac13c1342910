// The two panes of workspace tabs and the tabs popped out into floating
// windows.
import { Button, Dropdown, Empty, Tabs } from "antd";
import { useEffect, useState, type MouseEvent as ReactMouseEvent } from "react";
import { useSelector } from "react-redux";
import { intlFN, type MessageId } from "../../../app/lang";
import { runIxTabCloseFN } from "../../../app/tab_close";
import { notifyWarning } from "../../../services/notify";
import type { RootState } from "../../../store";
import { parseTabKey } from "../../tab_screen";
import { functionTrees, useFrame } from "../frame_context";
import { codesOf, findLeaf } from "./func_tree";
import { activateTab, closeTabs, detachTab, moveTabTo, poppedTabs } from "./tab_actions";
import { TabScreen } from "./tab_screen";
import { MAX_POPPED, allTabs, type CloseVariant, type Pane } from "./tabs_model";

function useTabInfo() {
  const dtxs = useSelector((s: RootState) => s.servCFG.dtxs);
  useFrame(); // re-render when the current device's menu arrives
  return (key: string) => {
    const t = parseTabKey(key);
    const no = Number(t?.deviceId);
    const leaf = findLeaf(functionTrees.get(no) ?? [], t?.fnKey ?? "");
    const d = dtxs.find((x) => x?.no === no);
    const station = d?.mc_no ?? d?.no;
    return {
      label: `${leaf?.label ?? t?.fnKey ?? key}${station !== undefined ? ` [${station}]` : ""}`,
      codes: codesOf(leaf),
    };
  };
}

const MENU: { key: string; label: MessageId }[] = [
  { key: "move", label: "frame.tabs.moveRight" },
  { key: "self", label: "frame.title.close" },
  { key: "left", label: "frame.tabs.closeLeft" },
  { key: "right", label: "frame.tabs.closeRight" },
  { key: "all", label: "frame.tabs.closeAll" },
  { key: "others", label: "frame.tabs.closeOthers" },
  { key: "pop", label: "frame.tabs.popOut" },
];

function PaneTabs(props: { pane: Pane; keys: string[]; active: string; onPop: (key: string) => void }) {
  const { pane, keys, active, onPop } = props;
  const info = useTabInfo();
  const onMenu = (tab: string, action: string) => {
    if (action === "move") moveTabTo(tab, pane === "left" ? "right" : "left");
    else if (action === "pop") onPop(tab);
    else closeTabs(tab, action as CloseVariant);
  };
  return (
    <Tabs
      className={`ws-tabs ws-tabs-${pane}`}
      data-testid={`tabs-${pane}`}
      type="editable-card"
      hideAdd
      size="small"
      activeKey={active || undefined}
      onChange={activateTab}
      onEdit={(k, a) => a === "remove" && closeTabs(String(k), "self")}
      style={{ height: "100%" }}
      items={keys.map((k) => {
        const i = info(k);
        return {
          key: k,
          label: (
            <Dropdown
              trigger={["contextMenu"]}
              menu={{
                items: MENU.map((m) => ({
                  key: m.key,
                  label: intlFN(m.key === "move" && pane === "right" ? "frame.tabs.moveLeft" : m.label),
                })),
                onClick: ({ key, domEvent }) => {
                  domEvent.stopPropagation();
                  onMenu(k, key);
                },
              }}
            >
              <span data-testid="ws-tab" data-key={k}>
                {i.label}
              </span>
            </Dropdown>
          ),
          children: <TabScreen tabKey={k} codes={i.codes} />,
        };
      })}
    />
  );
}

export function TabsArea() {
  const [left, right, la, ra] = useSelector((s: RootState) => s.RunningTab);
  const [popped, setPopped] = useState<string[]>([]);
  const info = useTabInfo();

  // A cleared tab model (project closed, device replaced) takes the floating
  // windows with it.
  useEffect(() => {
    if (!left.length && !right.length) setPopped([]);
  }, [left.length, right.length]);
  useEffect(() => {
    poppedTabs.clear();
    for (const k of popped) poppedTabs.add(k);
  }, [popped]);

  const pop = (key: string) => {
    if (popped.length >= MAX_POPPED) {
      notifyWarning(intlFN("frame.tabs.popLimit"));
      return;
    }
    detachTab(key);
    setPopped((p) => [...p, key]);
  };
  const closePopped = async (key: string) => {
    const ok = await runIxTabCloseFN([key]);
    if (ok.includes(key)) setPopped((p) => p.filter((k) => k !== key));
  };

  const none = allTabs([left, right, la, ra, ""]).length === 0 && popped.length === 0;
  return (
    <div className="ws-tabs-area" style={{ display: "flex", flex: 1, minWidth: 0, height: "100%", overflow: "hidden" }}>
      {none ? (
        <Empty data-testid="tabs-empty" style={{ margin: "auto" }} description={intlFN("frame.tabs.empty")} />
      ) : (
        <>
          <div style={{ flex: 1, minWidth: 0, overflow: "auto" }}>
            <PaneTabs pane="left" keys={left} active={la} onPop={pop} />
          </div>
          {right.length > 0 && (
            <div style={{ flex: 1, minWidth: 0, overflow: "auto", borderLeft: "1px solid #e5e5e5" }}>
              <PaneTabs pane="right" keys={right} active={ra} onPop={pop} />
            </div>
          )}
        </>
      )}
      {popped.map((k, i) => (
        <FloatingTab key={k} tabKey={k} index={i} label={info(k).label} codes={info(k).codes} onClose={() => closePopped(k)} />
      ))}
    </div>
  );
}

// A floating window of one tab, moved by its title.
function FloatingTab(props: { tabKey: string; index: number; label: string; codes: Record<string, boolean>; onClose: () => void }) {
  const { tabKey, index, label, codes, onClose } = props;
  // Stacked from the lower right, clear of the tab bars and the menu, until moved.
  const [at, setAt] = useState<{ x: number; y: number } | null>(null);
  const place = at
    ? { left: at.x, top: at.y }
    : { bottom: 40 + index * 28, right: 40 + index * 28 };
  const drag = (e: ReactMouseEvent) => {
    if (e.button !== 0 || (e.target as HTMLElement).closest("button")) return;
    const box = (e.currentTarget.parentElement as HTMLElement).getBoundingClientRect();
    const dx = e.clientX - box.left;
    const dy = e.clientY - box.top;
    const move = (m: MouseEvent) =>
      setAt({ x: Math.max(0, Math.min(window.innerWidth - 80, m.clientX - dx)), y: Math.max(0, Math.min(window.innerHeight - 30, m.clientY - dy)) });
    const up = () => {
      window.removeEventListener("mousemove", move);
      window.removeEventListener("mouseup", up);
    };
    window.addEventListener("mousemove", move);
    window.addEventListener("mouseup", up);
  };
  return (
    <div
      data-testid="ws-popped"
      data-key={tabKey}
      style={{
        position: "fixed",
        ...place,
        width: 640,
        height: "min(400px, 60vh)",
        background: "#fff",
        boxShadow: "0 6px 24px rgba(0,0,0,.25)",
        zIndex: 900 + index,
        display: "flex",
        flexDirection: "column",
      }}
    >
      <div onMouseDown={drag} style={{ display: "flex", alignItems: "center", padding: "4px 8px", background: "#f0f2f5", cursor: "move" }}>
        <span style={{ flex: 1 }}>{label}</span>
        <Button size="small" type="text" onClick={onClose}>
          ×
        </Button>
      </div>
      <div style={{ flex: 1, overflow: "auto" }}>
        <TabScreen tabKey={tabKey} codes={codes} />
      </div>
    </div>
  );
}

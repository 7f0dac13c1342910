// The two panes of workspace tabs and the tabs popped out into floating
// windows.
import { Button, Dropdown, Empty, Tabs } from "antd";
import { useEffect, useState } from "react";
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
        <div
          key={k}
          data-testid="ws-popped"
          data-key={k}
          style={{
            position: "fixed",
            top: 120 + i * 30,
            left: 200 + i * 30,
            width: 720,
            height: 480,
            background: "#fff",
            boxShadow: "0 6px 24px rgba(0,0,0,.25)",
            zIndex: 900 + i,
            display: "flex",
            flexDirection: "column",
          }}
        >
          <div style={{ display: "flex", alignItems: "center", padding: "4px 8px", background: "#f0f2f5" }}>
            <span style={{ flex: 1 }}>{info(k).label}</span>
            <Button size="small" type="text" onClick={() => closePopped(k)}>
              ×
            </Button>
          </div>
          <div style={{ flex: 1, overflow: "auto" }}>
            <TabScreen tabKey={k} codes={info(k).codes} />
          </div>
        </div>
      ))}
    </div>
  );
}

// The top menu and the function bar of the chosen menu.
import { Button, Space, Tabs, Typography } from "antd";
import { useMemo } from "react";
import { useSelector } from "react-redux";
import { useMcApp } from "../../app";
import { intlFN } from "../../app/lang";
import type { RootState } from "../../store";
import { ConnectButton } from "./conn_button";
import { StopReset } from "../faults/stop_reset";
import { MENUS, visibleGroups, type MenuKey } from "./fn_bar";
import { raiseFn } from "./frame_fns";
import { useFrame } from "./frame_context";
import { leaves } from "./workspace/func_tree";

export function TopMenu() {
  const app = useMcApp();
  const dtxs = useSelector((s: RootState) => s.servCFG.dtxs);
  const { functions } = useFrame();
  const keys = useMemo(() => new Set(leaves(functions ?? []).map((l) => l.key)), [functions]);
  const menu = (MENUS.some((m) => m.key === app.activeMenu) ? app.activeMenu : "st") as MenuKey;
  const groups = visibleGroups(menu, keys);
  const t = intlFN;
  return (
    <div className="navi-menu" style={{ borderBottom: "1px solid #e5e5e5", padding: "0 8px" }}>
      <Tabs
        size="small"
        activeKey={menu}
        onChange={(k) => app.setActiveMenu(k)}
        items={MENUS.map((m) => ({
          key: m.key,
          label: <span data-testid={`menu-${m.key}`}>{t(m.label)}</span>,
          disabled: m.key === "cfg" && dtxs.length === 0,
        }))}
        tabBarStyle={{ margin: 0 }}
      />
      {groups.length > 0 && (
        <div className="fn-bar" data-testid="fn-bar" style={{ display: "flex", gap: 16, padding: "4px 0", flexWrap: "wrap" }}>
          {groups.map((g) => (
            <div key={g.label} style={{ display: "flex", flexDirection: "column", alignItems: "center" }}>
              <Space size={4}>
                {g.items.map((i) =>
                  i.key === "conn" ? (
                    <ConnectButton key={i.key} />
                  ) : i.key === "stopOrReset" ? (
                    <StopReset key={i.key} />
                  ) : (
                    <Button key={i.key} size="small" data-testid={`fn-${i.key}`} onClick={() => raiseFn(i.key)}>
                      {t(i.label)}
                    </Button>
                  ),
                )}
              </Space>
              <Typography.Text type="secondary" style={{ fontSize: 11 }}>
                {t(g.label)}
              </Typography.Text>
            </div>
          ))}
        </div>
      )}
    </div>
  );
}

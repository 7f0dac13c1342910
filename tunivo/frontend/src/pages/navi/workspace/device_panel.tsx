// The device panel: the project's devices with their online state, and the
// function menu of the current device, whose leaves open tabs.
import { Badge, Button, Empty, Tree, Typography } from "antd";
import type { ReactNode } from "react";
import { useDispatch, useSelector } from "react-redux";
import { useMcApp } from "../../../app";
import { intlFN } from "../../../app/lang";
import { useIVs } from "../../../hooks/use_ivs";
import { identOf } from "../../../services/ident";
import { OD } from "../../../services/od";
import type { RootState } from "../../../store";
import { servCFG } from "../../../store/models/serv_cfg";
import { useFrame } from "../frame_context";
import { DeviceCard } from "./device_card";
import type { DatFunction } from "./func_tree";
import { openFunctionTab } from "./tab_actions";

interface TreeNode {
  key: string;
  title: ReactNode;
  isLeaf: boolean;
  children?: TreeNode[];
}

function treeData(fs: DatFunction[]): TreeNode[] {
  return fs.map((f) => ({
    key: f.children ? `dir:${f.key}` : f.key,
    title: <span data-testid={`func-${f.key}`}>{f.label}</span>,
    isLeaf: !f.children,
    children: f.children ? treeData(f.children) : undefined,
  }));
}

export function DevicePanel() {
  const app = useMcApp();
  const dispatch = useDispatch();
  const { devNO, dtxs } = useSelector((s: RootState) => s.servCFG);
  const { functions, functionsFailed } = useFrame();
  const ids = dtxs.map((d) => d?.no).filter((n): n is number => typeof n === "number");
  const sts = useIVs(ids, [OD.statusWord], "ident");
  const t = intlFN;

  if (app.collapsedMenu)
    return (
      <div className="ws-menu folded" style={{ width: 28, borderRight: "1px solid #e5e5e5" }}>
        <Button size="small" type="text" title={t("frame.panel.unfold")} onClick={() => app.setAppOptions({ collapsedMenu: false })}>
          »
        </Button>
      </div>
    );

  return (
    <div className="ws-menu" data-testid="device-panel" style={{ width: 250, borderRight: "1px solid #e5e5e5", overflow: "auto", padding: 8 }}>
      <div style={{ display: "flex", alignItems: "center" }}>
        <Typography.Text strong style={{ flex: 1 }}>
          {t("frame.panel.devices")}
        </Typography.Text>
        <Button size="small" type="text" title={t("frame.panel.fold")} onClick={() => app.setAppOptions({ collapsedMenu: true })}>
          «
        </Button>
      </div>
      {dtxs.map((d) => {
        const online = sts[identOf(d.no, OD.statusWord)]?.ok === true;
        return (
          <div
            key={d.no}
            data-testid="device-item"
            data-online={online ? "1" : "0"}
            onClick={() => dispatch(servCFG.actions.mergeCFG({ devNO: d.no }))}
            style={{ cursor: "pointer", padding: "2px 4px", background: d.no === devNO ? "#e6f4ff" : undefined }}
          >
            <Badge status={online ? "success" : "default"} /> {d.name ?? "-"} ({d.mc_no ?? d.no})
          </div>
        );
      })}
      <Typography.Text strong style={{ display: "block", marginTop: 12 }}>
        {t("frame.panel.config")}
      </Typography.Text>
      {functionsFailed ? (
        <Typography.Text type="danger">{t("frame.func.codesFailed")}</Typography.Text>
      ) : functions && functions.length ? (
        <Tree
          className="func-tree"
          blockNode
          defaultExpandAll
          selectedKeys={[]}
          treeData={treeData(functions)}
          onClick={(_e, node) => {
            if (node.isLeaf) openFunctionTab(devNO, String(node.key));
          }}
        />
      ) : (
        functions && <Empty image={Empty.PRESENTED_IMAGE_SIMPLE} />
      )}
      <div style={{ marginTop: 12 }}>
        <DeviceCard />
      </div>
    </div>
  );
}

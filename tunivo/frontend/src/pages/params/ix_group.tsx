// The group editor: the DAT's groups and the user's own, which can be added,
// renamed, deleted and moved; choosing one shows its parameter list.
import { Button, Input, Modal, Space, Tree } from "antd";
import type { TreeDataNode } from "antd";
import { useCallback, useEffect, useState } from "react";
import { GetGrpCfg, SetGrpCfg } from "../../binding/app";
import type { GrpCfgItem } from "../../binding/types";
import { intlFN } from "../../app/lang";
import { emitGrp } from "../../hooks/events";
import { notifyError } from "../../services/notify";
import type { TabScreenProps } from "../tab_screen";
import { DatIXs } from "./dat_ixs";
import { addGroup, findPath, isUserGroup, isUserRoot, moveGroup, newChildGroup, newRootGroup, removeGroup, renameGroup } from "./groups";
import { shortReply } from "./reply_text";
import { useScreenProps } from "./screen_props";

export function IxGroup(props: Partial<TabScreenProps>) {
  const sp = useScreenProps(props, "ix_cus");
  const [tree, setTree] = useState<GrpCfgItem[]>([]);
  const [selected, setSelected] = useState("");
  const [renaming, setRenaming] = useState<{ key: string; text: string } | null>(null);

  const load = useCallback(async () => {
    const r = await GetGrpCfg(sp.dat).catch(() => null);
    if (r && r.ok && Array.isArray(r.data)) setTree(r.data);
    else if (r) notifyError(shortReply(r.data));
  }, [sp.dat]);

  useEffect(() => {
    void load();
  }, [load]);

  const save = async (next: GrpCfgItem[]) => {
    const r = await SetGrpCfg(sp.dat, next).catch((e: Error) => ({ ok: false, data: e.message }));
    if (!r || !r.ok) notifyError(shortReply(r?.data));
    await load();
    emitGrp();
  };

  const custom = intlFN("params.group.custom");
  const selPath = selected ? findPath(tree, selected) : null;
  const selRoot = selPath && isUserRoot(tree[selPath[0]].key) ? tree[selPath[0]] : null;

  const toNode = (g: GrpCfgItem): TreeDataNode => ({
    key: g.key,
    title:
      renaming?.key === g.key ? (
        <Input
          size="small"
          autoFocus
          placeholder={intlFN("params.group.renamePlaceholder")}
          value={renaming.text}
          onChange={(e) => setRenaming({ key: g.key, text: e.target.value })}
          onPressEnter={() => finishRename()}
          onBlur={() => finishRename()}
          onClick={(e) => e.stopPropagation()}
          data-testid="group-rename"
        />
      ) : (
        <span
          data-group={g.key}
          onDoubleClick={() => !g.read_only && isUserGroup(g.key) && setRenaming({ key: g.key, text: g.label })}
        >
          {g.label}
        </span>
      ),
    children: (g.children ?? []).map(toNode),
  });

  const finishRename = () => {
    if (!renaming) return;
    const { key, text } = renaming;
    setRenaming(null);
    if (text.trim() !== "") void save(renameGroup(tree, key, text.trim()));
  };

  const remove = () => {
    if (!selected || !isUserGroup(selected)) return;
    Modal.confirm({
      title: intlFN("params.group.deleteAsk"),
      content: intlFN("params.group.deleteWarn"),
      onOk: async () => {
        await save(removeGroup(tree, selected));
        setSelected("");
      },
    });
  };

  return (
    <div style={{ display: "flex", height: "100%" }}>
      <div style={{ width: 260, borderRight: "1px solid #eee", padding: 8, overflow: "auto" }}>
        <Space wrap style={{ marginBottom: 8 }}>
          <Button size="small" onClick={() => save(addGroup(tree, null, newRootGroup(tree, custom)))} data-testid="group-add-root">
            {custom}
          </Button>
          <Button
            size="small"
            disabled={!selRoot}
            onClick={() => selRoot && save(addGroup(tree, selRoot.key, newChildGroup(selRoot, custom)))}
            data-testid="group-add-child"
          >
            +
          </Button>
          <Button size="small" danger disabled={!selected || !isUserGroup(selected)} onClick={remove}>
            −
          </Button>
        </Space>
        <Tree
          blockNode
          draggable={{ icon: false, nodeDraggable: (n) => isUserGroup(String(n.key)) }}
          treeData={tree.map(toNode)}
          selectedKeys={selected ? [selected] : []}
          onSelect={(k) => setSelected(k.length ? String(k[0]) : "")}
          allowDrop={({ dragNode, dropNode, dropPosition }) =>
            moveGroup(tree, String(dragNode.key), String(dropNode.key), dropPosition === 0 ? "inside" : dropPosition < 0 ? "before" : "after") !== null
          }
          onDrop={(info) => {
            const rel = info.dropPosition - Number(info.node.pos.split("-").pop());
            const pos = !info.dropToGap ? "inside" : rel < 0 ? "before" : "after";
            const next = moveGroup(tree, String(info.dragNode.key), String(info.node.key), pos);
            if (next) void save(next);
          }}
        />
      </div>
      <div style={{ flex: 1, minWidth: 0 }}>
        {selected ? (
          <DatIXs key={selected} {...sp} grpKey={selected} />
        ) : (
          <div style={{ padding: 24, color: "#999" }}>{intlFN("params.group.choose")}</div>
        )}
      </div>
    </div>
  );
}

export default IxGroup;

// The top menu and its function bar.
import type { MessageId } from "../../app/lang";

export type MenuKey = "st" | "cfg" | "tools" | "help";

export interface FnItem {
  key: string;
  label: MessageId;
}
export interface FnGroup {
  label: MessageId;
  items: FnItem[];
}

export const MENUS: { key: MenuKey; label: MessageId }[] = [
  { key: "st", label: "frame.menu.start" },
  { key: "cfg", label: "frame.menu.project" },
  { key: "tools", label: "frame.menu.tools" },
  { key: "help", label: "frame.menu.help" },
];

export const FN_BAR: Record<Exclude<MenuKey, "st">, FnGroup[]> = {
  cfg: [
    {
      label: "frame.menu.project",
      items: [
        { key: "save", label: "frame.fn.save" },
        { key: "save_as", label: "frame.fn.saveAs" },
        { key: "close", label: "frame.fn.close" },
      ],
    },
    {
      label: "frame.group.function",
      items: [
        { key: "factoryReset", label: "frame.fn.factoryReset" },
        { key: "dio", label: "frame.fn.dio" },
        { key: "tune_on", label: "frame.fn.tuneOn" },
        { key: "wave", label: "frame.fn.wave" },
        { key: "fault", label: "frame.fn.fault" },
      ],
    },
    {
      label: "frame.group.control",
      items: [
        { key: "conn", label: "frame.fn.conn" },
        { key: "restart", label: "frame.fn.restart" },
        { key: "direct", label: "frame.fn.direct" },
        { key: "start", label: "frame.fn.start" },
      ],
    },
    {
      label: "frame.group.params",
      items: [
        { key: "init_param", label: "frame.fn.initParam" },
        { key: "save_ctl_param", label: "frame.fn.saveCtlParam" },
        { key: "save_mc_param", label: "frame.fn.saveMcParam" },
      ],
    },
    { label: "frame.group.stopReset", items: [{ key: "stopOrReset", label: "frame.group.stopReset" }] },
  ],
  tools: [
    {
      label: "frame.menu.tools",
      items: [
        { key: "firmware_brush", label: "frame.fn.firmwareBrush" },
        { key: "open_param_file", label: "frame.fn.openParamFile" },
      ],
    },
  ],
  help: [
    {
      label: "frame.menu.help",
      items: [
        { key: "ai_help", label: "frame.fn.aiHelp" },
        { key: "user_manual", label: "frame.fn.userManual" },
        { key: "app_version", label: "frame.fn.appVersion" },
        { key: "velor_site", label: "frame.fn.site" },
        { key: "feedback", label: "frame.fn.feedback" },
      ],
    },
  ],
};

// Entries shown only when the current device's function menu has them.
export const MENU_GATED = new Set(["dio", "tune_on", "wave", "fault"]);

export function visibleGroups(menu: MenuKey, deviceKeys: ReadonlySet<string>): FnGroup[] {
  if (menu === "st") return [];
  return FN_BAR[menu]
    .map((g) => ({ ...g, items: g.items.filter((i) => !MENU_GATED.has(i.key) || deviceKeys.has(i.key)) }))
    .filter((g) => g.items.length > 0);
}

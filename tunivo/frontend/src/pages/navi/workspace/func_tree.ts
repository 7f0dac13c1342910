// The function menu of a device ("Function" sheet) and the screen of each
// of its leaves.
export interface DatFunction {
  key: string;
  label: string;
  children: DatFunction[] | null;
  codes: string[] | null;
}

// A sheet node as the program answers it; anything else is dropped.
function node(v: unknown): DatFunction | null {
  if (!v || typeof v !== "object") return null;
  const o = v as Record<string, unknown>;
  const children = Array.isArray(o.children) ? o.children.map(node).filter((n): n is DatFunction => !!n) : null;
  let key = typeof o.key === "string" ? o.key : "";
  // A folder is named after its first child's key up to the first "_".
  if (children && children.length) key = children[0].key.split("_")[0];
  if (!key) return null;
  const codes = Array.isArray(o.codes) ? o.codes.filter((c): c is string => typeof c === "string") : null;
  return { key, label: typeof o.label === "string" ? o.label : key, children: children && children.length ? children : null, codes };
}

export function parseFunctions(data: unknown): DatFunction[] {
  return Array.isArray(data) ? data.map(node).filter((n): n is DatFunction => !!n) : [];
}

export function leaves(tree: readonly DatFunction[]): DatFunction[] {
  return tree.flatMap((n) => (n.children ? leaves(n.children) : [n]));
}

export function findLeaf(tree: readonly DatFunction[], key: string): DatFunction | undefined {
  return leaves(tree).find((n) => n.key === key);
}

// {code: true} per code of the node.
export function codesOf(n: DatFunction | undefined): Record<string, boolean> {
  const out: Record<string, boolean> = {};
  for (const c of n?.codes ?? []) {
    // The sheets write some lists with the full-width comma.
    for (const part of c.split(/[,，]/)) if (part.trim()) out[part.trim()] = true;
  }
  return out;
}

const CFG = "Navi/LayoutCfg/components/";

// The route of each leaf key's screen.
export const SCREEN_ROUTES: Readonly<Record<string, string>> = {
  ix_all: CFG + "DatIXs",
  ix_cus: CFG + "IxGroup",
  user_unit: CFG + "UnitSetting",
  factor_group: CFG + "FactorGroup",
  mc_cfg: CFG + "MotorSetting",
  app_cmd_cfg: CFG + "CommandSetting",
  dio: CFG + "IoCfg",
  gantry: CFG + "Gantry",
  pos_table: CFG + "PositionTable",
  wave: CFG + "WavePro",
  try_p: CFG + "TryPosition",
  tune_on: CFG + "Tune/On",
  tune_off: CFG + "Tune/Off",
  fault: CFG + "Fault",
  guid: CFG + "InstallGuid",
};

// The group tree of the group editor: naming of new groups and the rules of
// moving one by drag and drop.
import type { GrpCfgItem } from "../../binding/types";

export const isUserRoot = (key: string): boolean => /^root\d+$/.test(key);
export const isUserGroup = (key: string): boolean => key.startsWith("root");

function nextNumber(texts: string[], prefix: string): number {
  let hi = 0;
  for (const t of texts) {
    if (!t.startsWith(prefix)) continue;
    const rest = t.slice(prefix.length);
    if (/^\d+$/.test(rest)) hi = Math.max(hi, Number(rest));
  }
  return hi + 1;
}

// A root group: label "<custom><n>" with n one past the largest such label,
// key "root<m>" with m one past the largest root number.
export function newRootGroup(tree: GrpCfgItem[], customLabel: string): GrpCfgItem {
  const n = nextNumber(tree.map((g) => g.label), customLabel);
  const m = nextNumber(tree.map((g) => g.key), "root");
  return { key: `root${m}`, label: `${customLabel}${n}`, read_only: false, children: [] };
}

export function newChildGroup(parent: GrpCfgItem, customLabel: string): GrpCfgItem {
  const kids = parent.children ?? [];
  const n = nextNumber(kids.map((g) => g.label), customLabel);
  const m = nextNumber(kids.map((g) => g.key), `${parent.key}-child`);
  return { key: `${parent.key}-child${m}`, label: `${customLabel}${n}`, read_only: false };
}

export function findPath(tree: GrpCfgItem[], key: string): number[] | null {
  for (let i = 0; i < tree.length; i++) {
    if (tree[i].key === key) return [i];
    const sub = findPath(tree[i].children ?? [], key);
    if (sub) return [i, ...sub];
  }
  return null;
}

const clone = (t: GrpCfgItem[]): GrpCfgItem[] => structuredClone(t);

export function renameGroup(tree: GrpCfgItem[], key: string, label: string): GrpCfgItem[] {
  const t = clone(tree);
  const walk = (l: GrpCfgItem[]) => l.forEach((g) => (g.key === key ? (g.label = label) : walk(g.children ?? [])));
  walk(t);
  return t;
}

export function removeGroup(tree: GrpCfgItem[], key: string): GrpCfgItem[] {
  const walk = (l: GrpCfgItem[]): GrpCfgItem[] =>
    l.filter((g) => g.key !== key).map((g) => (g.children ? { ...g, children: walk(g.children) } : g));
  return walk(clone(tree));
}

export function addGroup(tree: GrpCfgItem[], parentKey: string | null, g: GrpCfgItem): GrpCfgItem[] {
  const t = clone(tree);
  if (parentKey === null) return [...t, g];
  const walk = (l: GrpCfgItem[]) =>
    l.forEach((x) => (x.key === parentKey ? (x.children = [...(x.children ?? []), g]) : walk(x.children ?? [])));
  walk(t);
  return t;
}

export type DropPosition = "before" | "after" | "inside";

// Moves a user group. A root group stays among the roots (never dropped into
// a child level); a child stays within its own root. Anything else: null.
export function moveGroup(tree: GrpCfgItem[], dragKey: string, dropKey: string, pos: DropPosition): GrpCfgItem[] | null {
  if (dragKey === dropKey) return null;
  const from = findPath(tree, dragKey);
  const to = findPath(tree, dropKey);
  if (!from || !to) return null;
  const dragged = from.length === 1 ? tree[from[0]] : tree[from[0]].children![from[1]];
  if (dragged.read_only || !isUserGroup(dragKey)) return null;
  const t = clone(tree);
  if (from.length === 1) {
    // A root: only before or after another user root.
    if (to.length !== 1 || pos === "inside" || !isUserRoot(dropKey)) return null;
    const [g] = t.splice(from[0], 1);
    const at = t.findIndex((x) => x.key === dropKey) + (pos === "after" ? 1 : 0);
    t.splice(at, 0, g);
    return t;
  }
  const root = t[from[0]];
  // A child: inside its own root, or before/after a sibling.
  if (pos === "inside") {
    if (to.length !== 1 || to[0] !== from[0]) return null;
    const [g] = root.children!.splice(from[1], 1);
    root.children!.push(g);
    return t;
  }
  if (to.length !== 2 || to[0] !== from[0]) return null;
  const [g] = root.children!.splice(from[1], 1);
  const at = root.children!.findIndex((x) => x.key === dropKey) + (pos === "after" ? 1 : 0);
  root.children!.splice(at, 0, g);
  return t;
}

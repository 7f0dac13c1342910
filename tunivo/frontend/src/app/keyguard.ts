// Space and Enter do nothing outside text entry, so they cannot press a
// focused button by accident.
interface KeyLike {
  key: string;
  target: unknown;
  preventDefault(): void;
  stopPropagation(): void;
}

function isEditable(t: unknown): boolean {
  const el = t as { tagName?: string; isContentEditable?: boolean } | null;
  if (!el) return false;
  const tag = (el.tagName ?? "").toUpperCase();
  return tag === "INPUT" || tag === "TEXTAREA" || el.isContentEditable === true;
}

export function guardKey(e: KeyLike): boolean {
  if (e.key !== " " && e.key !== "Enter") return false;
  if (isEditable(e.target)) return false;
  e.preventDefault();
  e.stopPropagation();
  return true;
}

export function installKeyGuard(target: Pick<Document, "addEventListener" | "removeEventListener"> = document) {
  const h = (e: Event) => guardKey(e as KeyboardEvent);
  target.addEventListener("keydown", h, true);
  return () => target.removeEventListener("keydown", h, true);
}

// Release notes as the program answers them (JSON text: version → notes),
// ordered newest first, and the download's progress.

export interface ReleaseNote {
  version: string;
  createdAt: string;
  // Plain text; the notes' HTML line breaks become line breaks, nothing else
  // of the markup is taken as markup.
  description: string;
  // Every other list of the record (new features, fixes), by its key.
  lists: { key: string; items: string[] }[];
}

// The numbers before the first "-", dot-separated; a part that is not a
// number counts as 0, as a missing one does.
function parts(v: string): number[] {
  return v
    .split("-")[0]
    .split(".")
    .map((p) => {
      const n = Number.parseInt(p, 10);
      return Number.isFinite(n) ? n : 0;
    });
}

// > 0 when a is the newer version.
export function compareVersions(a: string, b: string): number {
  const x = parts(a);
  const y = parts(b);
  for (let i = 0; i < Math.max(x.length, y.length); i++) {
    const d = (x[i] ?? 0) - (y[i] ?? 0);
    if (d !== 0) return d;
  }
  return 0;
}

const BR = /<br\s*\/?>/gi;

export function noteText(v: unknown): string {
  if (typeof v === "string") return v.replace(BR, "\n");
  if (typeof v === "number" || typeof v === "boolean") return String(v);
  return "";
}

function noteOf(version: string, rec: unknown): ReleaseNote {
  const r = rec && typeof rec === "object" && !Array.isArray(rec) ? (rec as Record<string, unknown>) : {};
  const lists: ReleaseNote["lists"] = [];
  for (const [key, value] of Object.entries(r)) {
    if (!Array.isArray(value)) continue;
    lists.push({ key, items: value.map(noteText).filter((s) => s !== "") });
  }
  return { version, createdAt: noteText(r.created_at), description: noteText(r.description), lists };
}

// The notes of every version, newest first; null when the text is no JSON
// object. An empty text (no notes found) gives an empty list.
export function parseReleaseLog(text: unknown): ReleaseNote[] | null {
  if (text === "" || text === null || text === undefined) return [];
  let v: unknown = text;
  if (typeof text === "string") {
    try {
      v = JSON.parse(text);
    } catch {
      return null;
    }
  }
  if (!v || typeof v !== "object" || Array.isArray(v)) return null;
  return Object.entries(v as Record<string, unknown>)
    .map(([k, rec]) => noteOf(k, rec))
    .sort((a, b) => compareVersions(b.version, a.version));
}

// Whole percent of a download; null while the total is not known.
export function downloadPercent(done: unknown, total: unknown): number | null {
  if (typeof done !== "number" || typeof total !== "number" || !(total > 0)) return null;
  return Math.min(100, Math.max(0, Math.round((done / total) * 100)));
}

// Only the newest update request acts on its answer: the check at start, the
// version dialog and the update view share this counter.
let latestRequest = 0;
export const nextUpdateRequest = (): number => ++latestRequest;
export const isLatestUpdateRequest = (n: number): boolean => n === latestRequest;

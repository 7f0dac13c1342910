// The user motor library, kept in the installation's motor configuration: a
// map of motors by name, each with its code and parameter values by OD key.
export const LIBRARY_KEY = "user_motors";
export const MOTOR_FILE_EXT = "mtcfg";

export interface UserMotor {
  code: number;
  params: Record<string, number>;
}
export type UserMotors = Record<string, UserMotor>;

function isMotor(v: unknown): v is UserMotor {
  if (!v || typeof v !== "object") return false;
  const m = v as Record<string, unknown>;
  if (typeof m.code !== "number" || !m.params || typeof m.params !== "object" || Array.isArray(m.params)) return false;
  return Object.entries(m.params as Record<string, unknown>).every(([k, x]) => /^\d+$/.test(k) && typeof x === "number");
}

// The motors of a stored configuration; entries that are no motor are left out.
export function motorsOf(cfg: unknown): UserMotors {
  const lib = cfg && typeof cfg === "object" ? (cfg as Record<string, unknown>)[LIBRARY_KEY] : undefined;
  const out: UserMotors = {};
  if (!lib || typeof lib !== "object" || Array.isArray(lib)) return out;
  for (const [name, m] of Object.entries(lib as Record<string, unknown>)) if (name.trim() !== "" && isMotor(m)) out[name] = m;
  return out;
}

// The configuration with the library replaced; other keys stay.
export const withMotors = (cfg: Record<string, unknown>, motors: UserMotors): Record<string, unknown> => ({
  ...cfg,
  [LIBRARY_KEY]: motors,
});

export type LibraryError = "empty" | "exists" | "missing";

export function addMotor(motors: UserMotors, name: string, m: UserMotor): UserMotors | LibraryError {
  const n = name.trim();
  if (n === "") return "empty";
  if (Object.hasOwn(motors, n)) return "exists";
  return { ...motors, [n]: m };
}

export function renameMotor(motors: UserMotors, from: string, to: string): UserMotors | LibraryError {
  const n = to.trim();
  if (!Object.hasOwn(motors, from)) return "missing";
  if (n === "") return "empty";
  if (n === from) return motors;
  if (Object.hasOwn(motors, n)) return "exists";
  // The order of the others stays.
  return Object.fromEntries(Object.entries(motors).map(([k, v]) => [k === from ? n : k, v]));
}

export function removeMotor(motors: UserMotors, name: string): UserMotors {
  const { [name]: _gone, ...rest } = motors;
  return rest;
}

// A motor file: one motor with its name.
export const motorFile = (name: string, m: UserMotor): string => JSON.stringify({ name, ...m }, null, 2);

// Motor files read into the library: a file that is no motor is counted as
// refused; a name that exists gets "-副本" (and a number) added.
export function importMotors(motors: UserMotors, texts: string[]): { motors: UserMotors; refused: number } {
  let out = { ...motors };
  let refused = 0;
  for (const t of texts) {
    let j: unknown;
    try {
      j = JSON.parse(t);
    } catch {
      refused++;
      continue;
    }
    const name = j && typeof j === "object" ? (j as Record<string, unknown>).name : undefined;
    if (typeof name !== "string" || name.trim() === "" || !isMotor(j)) {
      refused++;
      continue;
    }
    const m = j as UserMotor & { name?: string };
    let n = name.trim();
    if (Object.hasOwn(out, n)) {
      let i = 0;
      const base = `${n}-副本`;
      n = base;
      while (Object.hasOwn(out, n)) n = `${base}(${++i})`;
    }
    out = { ...out, [n]: { code: m.code, params: m.params } };
  }
  return { motors: out, refused };
}

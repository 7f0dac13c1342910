// The arithmetic of unit formulas. Formula texts come from DAT workbooks,
// parameter files and wave records, all of which a user can hand us, so they
// are parsed here into a small tree and evaluated: numbers, the value N,
// object references "[XXXXXXXX]", + - * /, unary signs, parentheses, powers
// ("^" or "**") and the functions below. Anything else is a formula error;
// nothing is ever run as code.

export class FormulaError extends Error {}

type Node =
  | { k: "num"; v: number }
  | { k: "N" }
  | { k: "ref"; od: number }
  | { k: "neg"; a: Node }
  | { k: "bin"; op: string; a: Node; b: Node }
  | { k: "fn"; name: string; args: Node[] };

const FUNCS: Record<string, { n: [number, number]; f: (...a: number[]) => number }> = {
  abs: { n: [1, 1], f: Math.abs },
  sqrt: { n: [1, 1], f: Math.sqrt },
  round: { n: [1, 1], f: Math.round },
  floor: { n: [1, 1], f: Math.floor },
  ceil: { n: [1, 1], f: Math.ceil },
  exp: { n: [1, 1], f: Math.exp },
  log: { n: [1, 2], f: (x, b) => (b === undefined ? Math.log(x) : Math.log(x) / Math.log(b)) },
  log10: { n: [1, 1], f: Math.log10 },
  log2: { n: [1, 1], f: Math.log2 },
  pow: { n: [2, 2], f: Math.pow },
  min: { n: [1, 16], f: Math.min },
  max: { n: [1, 16], f: Math.max },
};
const CONSTS: Record<string, number> = { pi: Math.PI, e: Math.E };

// An expression compiled once, evaluated with N and the referenced values.
export interface Compiled {
  // The OD keys (the reference shifted right by 8) the expression reads.
  refs: number[];
  eval(n: number, ref?: (od: number) => number): number;
}

type Tok = { t: "num"; v: number } | { t: "id"; v: string } | { t: "ref"; v: number } | { t: "op"; v: string };

function tokenize(src: string): Tok[] {
  const out: Tok[] = [];
  let i = 0;
  while (i < src.length) {
    const c = src[i];
    if (c === " " || c === "\t") {
      i++;
    } else if (/[0-9.]/.test(c)) {
      const m = /^(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?/.exec(src.slice(i));
      if (!m) throw new FormulaError(`bad number at ${i}`);
      out.push({ t: "num", v: Number(m[0]) });
      i += m[0].length;
    } else if (/[A-Za-z_]/.test(c)) {
      const m = /^[A-Za-z_][A-Za-z0-9_]*/.exec(src.slice(i))!;
      out.push({ t: "id", v: m[0] });
      i += m[0].length;
    } else if (c === "[") {
      const m = /^\[([0-9A-Fa-f]{8})\]/.exec(src.slice(i));
      if (!m) throw new FormulaError(`bad reference at ${i}`);
      out.push({ t: "ref", v: Math.floor(parseInt(m[1], 16) / 256) });
      i += m[0].length;
    } else if (src.startsWith("**", i)) {
      out.push({ t: "op", v: "^" });
      i += 2;
    } else if ("+-*/^(),".includes(c)) {
      out.push({ t: "op", v: c });
      i++;
    } else {
      throw new FormulaError(`unexpected "${c}" at ${i}`);
    }
  }
  return out;
}

// Far deeper than any formula a workbook holds; the parser and the evaluator
// recurse, so a deeper text is a formula error, not an exhausted stack.
const MAX_DEPTH = 200;

// Grammar: sum := prod (("+"|"-") prod)*; prod := unary (("*"|"/") unary)*;
// unary := ("+"|"-") unary | pow; pow := atom ("^" unary)?  (right-assoc).
function parse(toks: Tok[]): Node {
  let p = 0;
  let level = 0;
  // The depth of each node built, counted as it is built.
  const depths = new Map<Node, number>();
  const mk = (n: Node, ...kids: Node[]): Node => {
    const d = 1 + Math.max(0, ...kids.map((k) => depths.get(k) ?? 1));
    if (d > MAX_DEPTH) throw new FormulaError("formula nested too deep");
    depths.set(n, d);
    return n;
  };
  const peek = () => toks[p];
  const isOp = (v: string) => peek()?.t === "op" && peek()!.v === v;
  const expect = (v: string) => {
    if (!isOp(v)) throw new FormulaError(`expected "${v}"`);
    p++;
  };
  const sum = (): Node => {
    let a = prod();
    while (isOp("+") || isOp("-")) {
      const op = (toks[p++] as { v: string }).v;
      const b = prod();
      a = mk({ k: "bin", op, a, b }, a, b);
    }
    return a;
  };
  const prod = (): Node => {
    let a = unary();
    while (isOp("*") || isOp("/")) {
      const op = (toks[p++] as { v: string }).v;
      const b = unary();
      a = mk({ k: "bin", op, a, b }, a, b);
    }
    return a;
  };
  // Every nesting (signs, powers, parentheses, arguments) passes here.
  const unary = (): Node => {
    if (++level > MAX_DEPTH) throw new FormulaError("formula nested too deep");
    try {
      if (isOp("-")) {
        p++;
        const a = unary();
        return mk({ k: "neg", a }, a);
      }
      if (isOp("+")) {
        p++;
        return unary();
      }
      return pow();
    } finally {
      level--;
    }
  };
  const pow = (): Node => {
    const a = atom();
    if (isOp("^")) {
      p++;
      const b = unary();
      return mk({ k: "bin", op: "^", a, b }, a, b);
    }
    return a;
  };
  const atom = (): Node => {
    const t = toks[p++];
    if (!t) throw new FormulaError("unexpected end");
    if (t.t === "num") return { k: "num", v: t.v };
    if (t.t === "ref") return { k: "ref", od: t.v };
    if (t.t === "id") {
      if (t.v === "N") return { k: "N" };
      if (Object.hasOwn(CONSTS, t.v)) return { k: "num", v: CONSTS[t.v] };
      if (!Object.hasOwn(FUNCS, t.v)) throw new FormulaError(`unknown name "${t.v}"`);
      expect("(");
      const args: Node[] = [sum()];
      while (isOp(",")) {
        p++;
        args.push(sum());
      }
      expect(")");
      const [lo, hi] = FUNCS[t.v].n;
      if (args.length < lo || args.length > hi) throw new FormulaError(`${t.v}: wrong argument count`);
      return mk({ k: "fn", name: t.v, args }, ...args);
    }
    if (t.v === "(") {
      const e = sum();
      expect(")");
      return e;
    }
    throw new FormulaError(`unexpected "${t.v}"`);
  };
  const e = sum();
  if (p !== toks.length) throw new FormulaError("trailing input");
  return e;
}

function collect(n: Node, out: Set<number>): void {
  if (n.k === "ref") out.add(n.od);
  else if (n.k === "neg") collect(n.a, out);
  else if (n.k === "bin") (collect(n.a, out), collect(n.b, out));
  else if (n.k === "fn") n.args.forEach((a) => collect(a, out));
}

function run(n: Node, N: number, ref: (od: number) => number): number {
  switch (n.k) {
    case "num":
      return n.v;
    case "N":
      return N;
    case "ref":
      return ref(n.od);
    case "neg":
      return -run(n.a, N, ref);
    case "fn":
      return FUNCS[n.name].f(...n.args.map((a) => run(a, N, ref)));
    case "bin": {
      const a = run(n.a, N, ref);
      const b = run(n.b, N, ref);
      if (n.op === "+") return a + b;
      if (n.op === "-") return a - b;
      if (n.op === "*") return a * b;
      if (n.op === "/") return a / b;
      return Math.pow(a, b);
    }
  }
}

const cache = new Map<string, Compiled>();
const CACHE_MAX = 2000;

// Throws FormulaError for anything outside the grammar.
export function compile(text: string): Compiled {
  const hit = cache.get(text);
  if (hit) return hit;
  const tree = parse(tokenize(text));
  const refs = new Set<number>();
  collect(tree, refs);
  const c: Compiled = {
    refs: [...refs],
    eval: (n, ref = () => {
      throw new FormulaError("reference without a value");
    }) => {
      const v = run(tree, n, ref);
      if (!Number.isFinite(v)) throw new FormulaError("result is not a finite number");
      return v;
    },
  };
  if (cache.size >= CACHE_MAX) cache.clear();
  cache.set(text, c);
  return c;
}

// Half away from zero, on the decimal text so 1.005 rounds to 1.01.
export function roundTo(v: number, decimals: number): number {
  if (!Number.isFinite(v)) return v;
  const a = Math.abs(v);
  const r = String(a).includes("e")
    ? Math.round(a * 10 ** decimals) / 10 ** decimals
    : Number(`${Math.round(Number(`${a}e${decimals}`))}e-${decimals}`);
  return v < 0 && r !== 0 ? -r : r;
}

// A waveform: every sample through the expression, rounded; "ng_express"
// when the expression cannot be had.
export function convertSamples(
  text: string,
  samples: number[],
  ref?: (od: number) => number,
  decimals = 2,
): { ok: true; data: number[] } | { ok: false; data: string } {
  try {
    const c = compile(text);
    return { ok: true, data: samples.map((s) => roundTo(c.eval(s, ref), decimals)) };
  } catch {
    return { ok: false, data: "ng_express" };
  }
}

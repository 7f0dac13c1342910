// The page logger: levelled console logging, every line also sent to the
// program's "gui" log as "[AREA] message: key = value ...".
import loglevel from "loglevel";
import { LogDebug, LogError, LogInfo, LogWarning } from "../runtime";

export type Attrs = Record<string, unknown>;

function show(v: unknown): string {
  if (typeof v === "string") return v;
  if (v instanceof Error) return v.message;
  try {
    return JSON.stringify(v) ?? String(v);
  } catch {
    return String(v);
  }
}

// Secrets never reach a log line: attributes named like one, and the value
// of a line about the drive's password object.
const SECRET_ATTR = /pass|pwd|secret|token/i;
const VALUE_ATTR = /^(value|data|iv|v)$/i;
const PASSWORD_OD = 0x2ffe00;
export const REDACTED = "<redacted>";

function aboutPassword(attrs: Attrs): boolean {
  const od = attrs.od ?? attrs.index;
  return od === PASSWORD_OD || (typeof od === "string" && parseInt(od.replace(/^0x/i, ""), 16) === PASSWORD_OD);
}

export function formatLine(area: string, message: string, attrs?: Attrs): string {
  let line = `[${area}] ${message}:`;
  const a = attrs ?? {};
  const password = aboutPassword(a);
  for (const [k, v] of Object.entries(a)) {
    const hidden = SECRET_ATTR.test(k) || (password && VALUE_ATTR.test(k));
    line += ` ${k} = ${hidden ? REDACTED : show(v)}`;
  }
  return line;
}

interface Sinks {
  debug(t: string): void;
  info(t: string): void;
  warn(t: string): void;
  error(t: string): void;
}

const programSinks: Sinks = { debug: LogDebug, info: LogInfo, warn: LogWarning, error: LogError };

export class PageLogger {
  private readonly console = loglevel.getLogger("tunivo");

  constructor(
    private readonly area = "UI",
    private readonly sinks: Sinks = programSinks,
  ) {
    this.console.setLevel("debug");
  }

  // The same logger for another area.
  withArea(area: string): PageLogger {
    return new PageLogger(area, this.sinks);
  }

  debug(message: string, attrs?: Attrs): void {
    this.write("debug", message, attrs);
  }
  info(message: string, attrs?: Attrs): void {
    this.write("info", message, attrs);
  }
  warn(message: string, attrs?: Attrs): void {
    this.write("warn", message, attrs);
  }
  error(message: string, attrs?: Attrs): void {
    this.write("error", message, attrs);
  }

  private write(level: keyof Sinks, message: string, attrs?: Attrs): void {
    const line = formatLine(this.area, message, attrs);
    this.console[level](line);
    try {
      this.sinks[level](line);
    } catch {
      // the program's log is best effort
    }
  }
}

export const log = new PageLogger();

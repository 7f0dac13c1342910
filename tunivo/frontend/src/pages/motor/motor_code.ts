// Motor codes and encoder protocols: two characters packed in 16 bits, the
// first character in the low byte.
import type { MessageId } from "../../app/lang";

export const MOTOR_OD = {
  configMode: 0x304106,
  code: 0x641001,
  encoderType: 0x641026,
  machineType: 0x641016,
  initControl: 0x2ff001,
} as const;

// The motor parameters of the panel, in the order they are written.
export const MOTOR_PARAM_ODS: readonly number[] = [
  0x641002, 0x641003, 0x641004, 0x641005, 0x641009, 0x64100b, 0x64101a, 0x64100c, 0x64100d, 0x64100e, 0x64100f,
  0x641010, 0x641015, 0x641023,
];

export const CONFIG_MODE = { library: 1, encoder: 2, custom: 3 } as const;
export type ConfigMode = (typeof CONFIG_MODE)[keyof typeof CONFIG_MODE];
export const CONFIG_MODE_TEXT: Record<ConfigMode, MessageId> = {
  1: "motor.mode.library",
  2: "motor.mode.encoder",
  3: "motor.mode.custom",
};

// What the drive reads from an unidentified encoder: "??".
export const NO_MOTOR = 0x3f3f;
// "00": the code written when the motor is to be read from the encoder.
export const CLEARED_CODE = 0x3030;
// The value of 0x2FF0:01 that initialises the control parameters.
export const INIT_CONTROL_VALUE = 10;

export function packCode(code: string): number | null {
  if (code.length !== 2) return null;
  const lo = code.charCodeAt(0);
  const hi = code.charCodeAt(1);
  if (lo > 0xff || hi > 0xff) return null;
  return lo | (hi << 8);
}

export function unpackCode(v: unknown): string {
  const n = Number(v);
  if (!Number.isInteger(n) || n < 0 || n > 0xffff) return "";
  return String.fromCharCode(n & 0xff, (n >> 8) & 0xff);
}

function range(from: string, to: string): string[] {
  const out: string[] = [];
  for (let c = from.charCodeAt(0); c <= to.charCodeAt(0); c++) out.push(`V${String.fromCharCode(c)}`);
  return out;
}

// The codes the motor library offers.
export const LIBRARY_CODES: readonly string[] = [
  ...range("0", "9"),
  ...range("A", "D"),
  ...range("G", "M"),
  ...range("O", "R"),
  "VY",
  "VZ",
];

export const isLibraryCode = (v: unknown): boolean => LIBRARY_CODES.includes(unpackCode(v));

// The motor's own data, which the drive takes from its motor library for a
// library code at every start: written over such a code they last until the
// next restart, saved or not. The current-loop bandwidth and the gain factor
// are the user's settings and stay.
const LIBRARY_DATA_ODS: readonly number[] = MOTOR_PARAM_ODS.filter((od) => od !== 0x641015 && od !== 0x64101a);

export const restoredOnRestart = (code: unknown, od: number): boolean => isLibraryCode(code) && LIBRARY_DATA_ODS.includes(od);

export interface Protocol {
  code: string;
  label: MessageId;
  selectable: boolean;
}

// The encoder protocols, written packed to 0x6410:26.
export const PROTOCOLS: readonly Protocol[] = [
  { code: "VX", label: "motor.protocol.tamagawa", selectable: true },
  { code: "QX", label: "motor.protocol.tamagawaMagnetic", selectable: true },
  { code: "BX", label: "motor.protocol.bissHigh", selectable: true },
  { code: "6X", label: "motor.protocol.bissLow", selectable: true },
  { code: "XX", label: "motor.mode.custom", selectable: false },
];

// The result ident of a value: device id as at least two lower-case
// hexadecimal digits, then the OD key as at least six. "" when the device id
// is missing (0 is a valid one) or the OD key is 0 or missing.
export function identOf(no: number | null | undefined, od: number | null | undefined): string {
  if (no === null || no === undefined || !Number.isFinite(no)) return "";
  if (!od || !Number.isFinite(od)) return "";
  return no.toString(16).padStart(2, "0") + od.toString(16).padStart(6, "0");
}

// The OD key named by the last six characters of an ident.
export function odOfIdent(ident: string): number {
  return ident.length >= 6 ? parseInt(ident.slice(-6), 16) : NaN;
}

// An OD key from index and subindex.
export function odKey(index: number, sub: number): number {
  return (index << 8) | (sub & 0xff);
}

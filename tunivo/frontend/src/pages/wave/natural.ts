// Natural order of names: "CH2" before "CH10".
const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });
export const natural = (a: string, b: string): number => collator.compare(a, b);

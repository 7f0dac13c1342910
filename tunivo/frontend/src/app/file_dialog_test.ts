import { describe, expect, it } from "vitest";
import { isBaseName, matchesPattern } from "./file_dialog";

describe("page file dialog", () => {
  it.each([
    ["a.tnprj", true],
    ["工程 1.tnprj", true],
    [".hidden", true],
    ["", false],
    [".", false],
    ["..", false],
    ["a..b", false],
    ["a/b", false],
    ["a\\b", false],
    ["a\u0000b", false],
    ["a\u001fb", false],
    ["a\u007f", false],
  ])("name %j is a base name: %s", (name, want) => {
    expect(isBaseName(name)).toBe(want);
  });

  it.each([
    ["p.tnprj", "*.tnprj", true],
    ["p.tnprj.bak", "*.tnprj", false],
    ["ptnprj", "*.tnprj", false],
    ["a.jpeg", "*.png; *.jpg;*.jpeg", true],
    ["a.gif", "*.png;*.jpg;*.jpeg", false],
    ["a(1).csv", "a(?).csv", true],
    ["anything", "", true],
    ["anything", "*", true],
  ])("%j against %j: %s", (name, pattern, want) => {
    expect(matchesPattern(name, pattern)).toBe(want);
  });
});

import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";
import { DatText, UnitLabel } from "./ix_cells";

describe("DAT texts", () => {
  it("are shown as text, markup and all, with their line breaks kept", () => {
    const html = renderToStaticMarkup(<DatText text={'<img src=x onerror="alert(1)">\nsecond line'} />);
    expect(html).not.toContain("<img");
    expect(html).toContain("&lt;img");
    expect(html).toContain("white-space:pre-line");
    expect(html).toContain("\nsecond line");
  });

  it("show a unit power as a superscript", () => {
    expect(renderToStaticMarkup(<UnitLabel unit="rps^2" />)).toBe("rps<sup>2</sup>");
  });
});

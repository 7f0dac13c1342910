// The floating assistant panel: dragged by its title bar, resized from any
// edge, folded to a small button. Its page comes from another site and runs
// sandboxed: it may not navigate this page, gets the microphone for its own
// origin only, and cannot reach the program (the bridge takes calls only
// from this page's own top frame).
import { Button, Space, Typography } from "antd";
import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from "react";
import { intlFN } from "../../app/lang";
import { getAppEnv } from "../../env";
import { dragRect, foldedRect, initialRect, resizeRect, type Rect } from "./panel_geometry";

export const ASSISTANT_SANDBOX = "allow-scripts allow-same-origin allow-forms allow-popups";
export const ASSISTANT_ALLOW = "microphone 'src'";
const SCALE = 0.9;
const EDGE = 6;
const TITLE_H = 32;

const windowSize = () => ({ width: window.innerWidth, height: window.innerHeight });

// What a pointer drag changes: the place, or the named edges.
type Grip = { kind: "move" } | { kind: "edges"; edges: string };

const GRIPS: { edges: string; style: React.CSSProperties }[] = [
  { edges: "n", style: { top: -EDGE / 2, left: EDGE, right: EDGE, height: EDGE, cursor: "ns-resize" } },
  { edges: "s", style: { bottom: -EDGE / 2, left: EDGE, right: EDGE, height: EDGE, cursor: "ns-resize" } },
  { edges: "w", style: { left: -EDGE / 2, top: EDGE, bottom: EDGE, width: EDGE, cursor: "ew-resize" } },
  { edges: "e", style: { right: -EDGE / 2, top: EDGE, bottom: EDGE, width: EDGE, cursor: "ew-resize" } },
  { edges: "nw", style: { top: -EDGE / 2, left: -EDGE / 2, width: 2 * EDGE, height: 2 * EDGE, cursor: "nwse-resize" } },
  { edges: "ne", style: { top: -EDGE / 2, right: -EDGE / 2, width: 2 * EDGE, height: 2 * EDGE, cursor: "nesw-resize" } },
  { edges: "sw", style: { bottom: -EDGE / 2, left: -EDGE / 2, width: 2 * EDGE, height: 2 * EDGE, cursor: "nesw-resize" } },
  { edges: "se", style: { bottom: -EDGE / 2, right: -EDGE / 2, width: 2 * EDGE, height: 2 * EDGE, cursor: "nwse-resize" } },
];

export function AssistantPanel({ onClose }: { onClose: () => void }) {
  const [rect, setRect] = useState<Rect>(() => initialRect(windowSize()));
  const [folded, setFolded] = useState(false);
  const [gripping, setGripping] = useState(false);
  const drag = useRef<{ grip: Grip; x: number; y: number; from: Rect } | null>(null);
  const site = getAppEnv().ASSISTANT_SITE;

  // The window shrinking keeps the panel reachable.
  useEffect(() => {
    const onResize = () => setRect((r) => dragRect(r, 0, 0, windowSize()));
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, []);

  const start = (grip: Grip) => (e: ReactPointerEvent) => {
    if (e.button !== 0) return;
    e.preventDefault();
    e.stopPropagation();
    (e.currentTarget as Element).setPointerCapture?.(e.pointerId);
    drag.current = { grip, x: e.clientX, y: e.clientY, from: rect };
    setGripping(true);
  };
  const move = (e: ReactPointerEvent) => {
    const d = drag.current;
    if (!d) return;
    const dx = e.clientX - d.x;
    const dy = e.clientY - d.y;
    const win = windowSize();
    setRect(d.grip.kind === "move" ? dragRect(d.from, dx, dy, win) : resizeRect(d.from, d.grip.edges, dx, dy, win));
  };
  const end = () => {
    drag.current = null;
    setGripping(false);
  };
  const handlers = { onPointerMove: move, onPointerUp: end, onPointerCancel: end, onLostPointerCapture: end };

  if (folded) {
    const f = foldedRect(rect);
    return (
      <Button
        type="primary"
        data-testid="assistant-unfold"
        title={intlFN("help.assistant.unfold")}
        style={{ position: "fixed", zIndex: 1100, padding: 0, ...f }}
        onClick={() => setFolded(false)}
      >
        AI
      </Button>
    );
  }

  return (
    <div
      data-testid="assistant-panel"
      style={{
        position: "fixed",
        zIndex: 1100,
        ...rect,
        boxSizing: "border-box",
        background: "#fff",
        border: "1px solid #d9d9d9",
        borderRadius: 4,
        boxShadow: "0 4px 16px rgba(0,0,0,0.15)",
        display: "flex",
        flexDirection: "column",
      }}
    >
      <div
        data-testid="assistant-title"
        onPointerDown={start({ kind: "move" })}
        {...handlers}
        style={{
          height: TITLE_H,
          flex: "none",
          display: "flex",
          alignItems: "center",
          justifyContent: "space-between",
          padding: "0 8px",
          cursor: "move",
          borderBottom: "1px solid #f0f0f0",
          userSelect: "none",
          touchAction: "none",
        }}
      >
        <Typography.Text strong>{intlFN("update.assistant.title")}</Typography.Text>
        <Space size={4} onPointerDown={(e) => e.stopPropagation()}>
          <Button size="small" type="text" onClick={() => setFolded(true)} data-testid="assistant-fold">
            {intlFN("help.assistant.fold")}
          </Button>
          <Button size="small" type="text" onClick={onClose} data-testid="assistant-close">
            {intlFN("help.assistant.close")}
          </Button>
        </Space>
      </div>
      <div style={{ flex: 1, position: "relative", overflow: "hidden" }}>
        {site ? (
          <iframe
            data-testid="assistant-frame"
            title={intlFN("update.assistant.title")}
            src={site}
            sandbox={ASSISTANT_SANDBOX}
            allow={ASSISTANT_ALLOW}
            referrerPolicy="no-referrer"
            style={{
              border: 0,
              width: `${100 / SCALE}%`,
              height: `${100 / SCALE}%`,
              transform: `scale(${SCALE})`,
              transformOrigin: "0 0",
              // A drag over the frame would otherwise lose its pointer to it.
              pointerEvents: gripping ? "none" : "auto",
            }}
          />
        ) : (
          <Typography.Text type="secondary" style={{ padding: 12, display: "block" }}>
            {intlFN("help.assistant.noSite")}
          </Typography.Text>
        )}
      </div>
      {GRIPS.map((g) => (
        <div
          key={g.edges}
          data-testid={`assistant-edge-${g.edges}`}
          onPointerDown={start({ kind: "edges", edges: g.edges })}
          {...handlers}
          style={{ position: "absolute", zIndex: 1, touchAction: "none", ...g.style }}
        />
      ))}
    </div>
  );
}

// A bare page that mounts the frame's commands and dialogs with buttons for
// their command words, for the browser tests; no menu leads here.
import { Button, Space } from "antd";
import { useState } from "react";
import { useSelector } from "react-redux";
import { useMcApp } from "../../../app/options";
import { emitFn, type FnWord } from "../../../hooks/events";
import type { RootState } from "../../../store";
import { ExpertDialog, FrameCommands, requestQuit, SerialDialog, StationDialog } from "./index";

const WORDS: FnWord[] = ["save", "save_as", "close", "restart", "direct", "start"];

export default function CommandsTestPage() {
  const app = useMcApp();
  const devNO = useSelector((s: RootState) => s.servCFG.devNO ?? s.servCFG.dtxs[0]?.no ?? null);
  const [open, setOpen] = useState<"" | "station" | "serial" | "expert">("");
  const id = devNO === null ? "" : String(devNO);
  return (
    <div style={{ padding: 16 }}>
      <FrameCommands />
      <Space wrap>
        {WORDS.map((w) => (
          <Button key={w} data-testid={`fn-${w}`} onClick={() => emitFn(w)}>
            {w}
          </Button>
        ))}
        <Button data-testid="open-station" onClick={() => setOpen("station")}>
          station
        </Button>
        <Button data-testid="open-serial" onClick={() => setOpen("serial")}>
          serial
        </Button>
        <Button data-testid="open-expert" onClick={() => setOpen("expert")}>
          expert
        </Button>
        <Button data-testid="quit" onClick={requestQuit}>
          quit
        </Button>
      </Space>
      <div data-testid="expert-state">{app.app_admin ? "expert" : "normal"}</div>
      <StationDialog deviceId={id} open={open === "station"} onClose={() => setOpen("")} />
      <SerialDialog deviceId={id} open={open === "serial"} onClose={() => setOpen("")} />
      <ExpertDialog open={open === "expert"} onDone={() => setOpen("")} />
    </div>
  );
}

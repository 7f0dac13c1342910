// The workspace (route "Navi/LayoutCfg"): device panel, tabs, watch panel and
// footer, with the frame's commands mounted once.
import { Spin } from "antd";
import { useEffect } from "react";
import { useSelector } from "react-redux";
import { useMcApp } from "../../../app";
import { intlFN } from "../../../app/lang";
import { setIxTabCloseFN } from "../../../app/tab_close";
import { isWindowHost } from "../../../runtime/window_transport";
import type { RootState } from "../../../store";
import { FrameCommands } from "../commands";
import { DevicePanel } from "./device_panel";
import { Footer } from "./footer";
import { TabsArea } from "./tabs";
import { WatchPanel } from "./watch_panel";

// The loopback page (tests, development) offers the close-check registry to
// its own scripts, so a browser test can stand in for a screen that refuses
// to close; the desktop window never does.
if (!isWindowHost(globalThis)) (globalThis as { __tunivoTabs?: unknown }).__tunivoTabs = { setIxTabCloseFN };

export default function Workspace({ shown = true }: { shown?: boolean }) {
  const app = useMcApp();
  const restarting = useSelector((s: RootState) => s.reStartLoading);
  const dat = useSelector((s: RootState) => s.servCFG.dtxs.find((d) => d?.no === s.servCFG.devNO)?.dat ?? "");

  useEffect(() => {
    app.freshDevDpj();
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  return (
    <div className="ws" data-testid="workspace" style={{ display: "flex", flexDirection: "column", height: "100%", minHeight: 0 }}>
      <FrameCommands />
      <Spin spinning={restarting} fullscreen description={intlFN("frame.restart.running")} />
      {/* A new appId, language or DAT builds the screens anew. */}
      <div key={`${app.appId}|${app.lang}|${dat}`} style={{ display: "flex", flex: 1, minHeight: 0 }}>
        <DevicePanel />
        <TabsArea />
        <WatchPanel shown={shown} />
      </div>
      <Footer />
    </div>
  );
}

// The window's own title bar: project path, version, language, mode, zoom
// and the window buttons. Its empty parts drag the window.
import { Button, Dropdown, Space, Switch, Typography } from "antd";
import { useEffect, useState, type MouseEvent } from "react";
import { GetVersionNow, SetAppLang } from "../../binding/app";
import { useMcApp } from "../../app";
import { intlFN, type Lang } from "../../app/lang";
import { WindowDrag, WindowMinimise, WindowToggleMaximise } from "../../runtime";
import { checkReply } from "../../services/notify";
import { ExpertDialog, requestQuit } from "./commands";
import { ZOOM_RESET, zoomIn, zoomOut } from "./zoom_steps";

function versionText(r: unknown): string {
  const d = (r as { ok?: boolean; data?: unknown } | null)?.ok ? (r as { data: unknown }).data : null;
  if (typeof d === "string") return d;
  const v = (d as { version?: unknown } | null)?.version;
  return typeof v === "string" ? v : "";
}

// The title of the open project: its file, or the unsaved name; nothing
// without a project.
export function projectTitle(devDpj: unknown): string {
  if (!devDpj || typeof devDpj !== "object") return "";
  const path = (devDpj as { file_path?: unknown }).file_path;
  return typeof path === "string" && path ? path : intlFN("frame.title.unnamed");
}

export function TitleBar() {
  const app = useMcApp();
  const [version, setVersion] = useState("");
  const [expertOpen, setExpertOpen] = useState(false);
  const t = intlFN;

  useEffect(() => {
    GetVersionNow()
      .then((r) => setVersion(versionText(r)))
      .catch(() => undefined);
  }, []);

  const chooseLang = async (l: Lang) => {
    checkReply(await SetAppLang(l).catch(() => null));
    await app.freshLang();
  };

  // Only the bar itself and its plain texts start a drag, not its controls.
  const onDown = (e: MouseEvent) => {
    if (e.button !== 0) return;
    const el = e.target as HTMLElement;
    if (el.closest("button, .ant-switch, .ant-dropdown-trigger, a, input")) return;
    WindowDrag();
  };

  return (
    <div
      className="navi-title"
      data-testid="title-bar"
      onMouseDown={onDown}
      onDoubleClick={(e) => !(e.target as HTMLElement).closest("button") && WindowToggleMaximise()}
      style={{ display: "flex", alignItems: "center", gap: 12, height: 36, padding: "0 8px", background: "#1b2636", color: "#fff", userSelect: "none" }}
    >
      <Typography.Text strong style={{ color: "#fff" }}>
        Tunivo
      </Typography.Text>
      <span data-testid="title-project" style={{ flex: 1, overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap", color: "#c9d1dc" }}>
        {projectTitle(app.devDpj)}
      </span>
      {version && <span style={{ color: "#c9d1dc" }}>{version}</span>}
      <Dropdown
        menu={{
          items: [
            { key: "zh-CN", label: t("frame.title.langZh"), disabled: app.lang === "zh-CN" },
            { key: "en-US", label: t("frame.title.langEn"), disabled: app.lang === "en-US" },
          ],
          onClick: ({ key }) => chooseLang(key as Lang),
        }}
      >
        <Button size="small" type="text" style={{ color: "#fff" }}>
          {t("frame.title.lang")}
        </Button>
      </Dropdown>
      <Switch
        data-testid="mode-switch"
        checked={app.app_admin}
        checkedChildren={t("frame.title.expertMode")}
        unCheckedChildren={t("frame.title.normalMode")}
        onChange={(on) => (on ? setExpertOpen(true) : app.setAppOptions({ app_admin: false }))}
      />
      <Space.Compact size="small">
        <Button size="small" title={t("frame.title.zoomOut")} data-testid="zoom-out" onClick={() => app.setAppOptions({ zoom: zoomOut(app.zoom) })}>
          −
        </Button>
        <Button size="small" title={t("frame.title.zoomReset")} data-testid="zoom-value" onClick={() => app.setAppOptions({ zoom: ZOOM_RESET })}>
          {app.zoom}%
        </Button>
        <Button size="small" title={t("frame.title.zoomIn")} data-testid="zoom-in" onClick={() => app.setAppOptions({ zoom: zoomIn(app.zoom) })}>
          +
        </Button>
      </Space.Compact>
      <Space size={0}>
        <Button size="small" type="text" style={{ color: "#fff" }} title={t("frame.title.minimise")} onClick={() => WindowMinimise()}>
          _
        </Button>
        <Button size="small" type="text" style={{ color: "#fff" }} title={t("frame.title.maximise")} onClick={() => WindowToggleMaximise()}>
          □
        </Button>
        <Button size="small" type="text" style={{ color: "#fff" }} data-testid="title-close" title={t("frame.title.close")} onClick={() => requestQuit()}>
          ×
        </Button>
      </Space>
      <ExpertDialog
        open={expertOpen}
        onDone={(granted) => {
          setExpertOpen(false);
          if (granted) app.setAppOptions({ app_admin: true });
        }}
      />
    </div>
  );
}

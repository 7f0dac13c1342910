// The program's file dialogs where it has no window (serve mode): the
// program asks with "shell:dialog", the page browses the home folder through
// ShellListFolder and answers with the chosen paths, which the program checks
// again. The desktop window shows its native dialogs and never asks here.
import { Alert, Button, Input, Modal, Select, Space, Typography } from "antd";
import { useCallback, useEffect, useMemo, useState } from "react";
import { EventsEmit, EventsOn, ShellListFolder, type FolderEntry, type FolderListing } from "../runtime";
import { intlFN as t } from "./lang";

type Mode = "folder" | "file" | "files" | "save";
interface Filter {
  DisplayName: string;
  Pattern: string;
}
interface Options {
  Title?: string;
  DefaultDirectory?: string;
  DefaultFilename?: string;
  Filters?: Filter[];
  ShowHiddenFiles?: boolean;
}
interface Ask {
  id: string;
  mode: Mode;
  options: Options;
}

// A name that can be one path component, checked as the program checks it.
export function isBaseName(name: string): boolean {
  if (!name || name === "." || name.includes("..")) return false;
  // eslint-disable-next-line no-control-regex
  return !/[/\\\u0000-\u001f\u007f]/.test(name);
}

// Whether a name matches one of a filter's masks ("*.png;*.jpg").
export function matchesPattern(name: string, pattern: string): boolean {
  const masks = pattern
    .split(";")
    .map((m) => m.trim())
    .filter(Boolean);
  if (!masks.length) return true;
  return masks.some((m) => {
    const re = m.replace(/[.+^${}()|[\]\\]/g, "\\$&").replace(/\*/g, ".*").replace(/\?/g, ".");
    return new RegExp(`^${re}$`).test(name);
  });
}

const join = (folder: string, name: string) => (folder.endsWith("/") ? folder + name : `${folder}/${name}`);

function answer(id: string, paths: string[] | null) {
  EventsEmit(`shell:dialog:answer:${id}`, paths);
}

export function PageFileDialogs() {
  const [asks, setAsks] = useState<Ask[]>([]);
  useEffect(() => {
    const offAsk = EventsOn("shell:dialog", (id: unknown, mode: unknown, options: unknown) => {
      if (typeof id !== "string") return;
      const m: Mode = mode === "folder" || mode === "files" || mode === "save" ? mode : "file";
      setAsks((a) => [...a, { id, mode: m, options: (options as Options) ?? {} }]);
    });
    // Answered here or on another page, or given up by the program.
    const offEnd = EventsOn("shell:dialog:end", (id: unknown) => setAsks((a) => a.filter((x) => x.id !== id)));
    return () => {
      offAsk();
      offEnd();
    };
  }, []);
  const done = useCallback((id: string, paths: string[] | null) => {
    answer(id, paths);
    setAsks((a) => a.filter((x) => x.id !== id));
  }, []);
  const first = asks[0];
  if (!first) return null;
  return <FileDialog key={first.id} ask={first} onDone={(paths) => done(first.id, paths)} />;
}

function FileDialog({ ask, onDone }: { ask: Ask; onDone: (paths: string[] | null) => void }) {
  const { mode, options } = ask;
  const filters = options.Filters ?? [];
  const [listing, setListing] = useState<FolderListing | null>(null);
  const [listError, setListError] = useState("");
  const [filter, setFilter] = useState(0);
  const [chosen, setChosen] = useState<string[]>([]);
  const [name, setName] = useState(options.DefaultFilename ?? "");
  const [problem, setProblem] = useState("");

  const open = useCallback((folder: string) => {
    ShellListFolder(folder).then(
      (l) => {
        setListing(l);
        setListError("");
        setChosen([]);
      },
      (e: unknown) => setListError(e instanceof Error ? e.message : String(e)),
    );
  }, []);
  useEffect(() => open(options.DefaultDirectory ?? ""), [open, options.DefaultDirectory]);

  const shown = useMemo(() => {
    const pattern = mode === "folder" ? "" : (filters[filter]?.Pattern ?? "");
    return (listing?.entries ?? []).filter(
      (e) =>
        (options.ShowHiddenFiles || !e.name.startsWith(".")) &&
        (e.dir || (mode !== "folder" && matchesPattern(e.name, pattern))),
    );
  }, [listing, filters, filter, mode, options.ShowHiddenFiles]);

  const pick = (e: FolderEntry) => {
    setProblem("");
    if (e.dir) return open(join(listing!.path, e.name));
    if (mode === "save") setName(e.name);
    else if (mode === "files") setChosen((c) => (c.includes(e.name) ? c.filter((n) => n !== e.name) : [...c, e.name]));
    else setChosen([e.name]);
  };

  const submit = () => {
    if (!listing) return;
    if (mode === "folder") return onDone([listing.path]);
    if (mode !== "save") {
      if (!chosen.length) return setProblem(t("dialog.noChoice"));
      return onDone(chosen.map((n) => join(listing.path, n)));
    }
    const n = name.trim();
    if (!n) return setProblem(t("dialog.noName"));
    if (!isBaseName(n)) return setProblem(t("dialog.badName"));
    const there = listing.entries.find((e) => e.name === n);
    if (there?.dir) return setProblem(t("dialog.isFolder"));
    if (!there) return onDone([join(listing.path, n)]);
    Modal.confirm({
      title: t("dialog.replace.title"),
      content: t("dialog.replace.ask", { name: n }),
      okText: t("dialog.replace.ok"),
      cancelText: t("dialog.cancel"),
      onOk: () => onDone([join(listing.path, n)]),
    });
  };

  const okKey = mode === "save" ? "dialog.ok.save" : mode === "folder" ? "dialog.ok.folder" : "dialog.ok.open";
  return (
    <Modal
      open
      className="file-dialog"
      title={options.Title || t(`dialog.title.${mode}`)}
      width={640}
      maskClosable={false}
      okText={t(okKey)}
      cancelText={t("dialog.cancel")}
      okButtonProps={{ disabled: !listing }}
      onOk={submit}
      onCancel={() => onDone(null)}
    >
      <Space style={{ marginBottom: 8 }} wrap>
        <Button size="small" data-testid="file-dialog-up" disabled={!listing?.parent} onClick={() => open(listing!.parent)}>
          {t("dialog.up")}
        </Button>
        <Button size="small" onClick={() => open("")}>
          {t("dialog.home")}
        </Button>
        <Typography.Text data-testid="file-dialog-path">{listing?.path ?? ""}</Typography.Text>
      </Space>
      {listError && <Alert type="error" title={t("dialog.listFailed")} description={listError} />}
      {listing?.truncated && <Alert type="warning" title={t("dialog.truncated")} />}
      <div style={{ height: 280, overflowY: "auto", border: "1px solid rgba(128,128,128,0.3)", borderRadius: 4 }}>
        {shown.length === 0 && listing && (
          <Typography.Text type="secondary" style={{ display: "block", padding: 8 }}>
            {t("dialog.empty")}
          </Typography.Text>
        )}
        {shown.map((e) => (
          <div
            key={(e.dir ? "d:" : "f:") + e.name}
            data-testid="file-dialog-entry"
            data-name={e.name}
            data-dir={e.dir ? "1" : "0"}
            role="button"
            tabIndex={0}
            onClick={() => pick(e)}
            onDoubleClick={() => !e.dir && mode !== "save" && onDone([join(listing!.path, e.name)])}
            style={{
              padding: "2px 8px",
              cursor: "pointer",
              background: chosen.includes(e.name) ? "rgba(22,119,255,0.2)" : undefined,
            }}
          >
            {e.dir ? "📁 " : "📄 "}
            {e.name}
          </div>
        ))}
      </div>
      <Space style={{ marginTop: 8, width: "100%" }} direction="vertical">
        {mode === "save" && (
          <Input
            data-testid="file-dialog-name"
            addonBefore={t("dialog.name")}
            value={name}
            onChange={(e) => (setName(e.target.value), setProblem(""))}
            onPressEnter={submit}
          />
        )}
        {filters.length > 0 && mode !== "folder" && (
          <Select
            data-testid="file-dialog-filter"
            style={{ width: "100%" }}
            value={filter}
            onChange={setFilter}
            options={filters.map((f, i) => ({ value: i, label: f.DisplayName || f.Pattern }))}
          />
        )}
        {problem && (
          <Typography.Text type="danger" data-testid="file-dialog-problem">
            {problem}
          </Typography.Text>
        )}
      </Space>
    </Modal>
  );
}

// The DAT choice of one device: the names its standard DAT and user code
// allow, "暂不支持" when none fits (a choice is then still possible after a
// warning, from all names).
import { Button, Modal, Select } from "antd";
import { useCallback, useEffect, useRef, useState, type CSSProperties } from "react";
import { GetDatsOption, GetDefaultDatByMach } from "../binding/app";
import { intlFN } from "../app/lang";
import { chooseDat, datNames, isUnmapped, offerDats, resolveUserCode, splitUserCode, type Offering } from "./dat_rules";

async function fetchNames(): Promise<string[] | null> {
  const r = await GetDatsOption().catch(() => null);
  return r?.ok ? datNames(r.data) : null;
}

async function standardDat(name: string): Promise<string> {
  if (!name) return "";
  const r = await GetDefaultDatByMach(name).catch(() => null);
  return r?.ok && typeof r.data === "string" ? r.data : "";
}

export interface DatSelectProps {
  // The device's model name, as the drive reports it.
  name: string;
  value?: string | null;
  onChange: (dat: string) => void;
  // The user code when the caller knows it.
  userCode?: number | null;
  // The name whose standard DAT decides (the project's first device in the
  // device card); the device's own name otherwise.
  standardOf?: string;
  disabled?: boolean;
  style?: CSSProperties;
}

export function DatSelect(props: DatSelectProps) {
  const { name, value, onChange, userCode, standardOf, disabled, style } = props;
  // null until the program gave the names.
  const [names, setNames] = useState<string[] | null>(null);
  const [offering, setOffering] = useState<Offering>({ offered: [], preferred: null });
  const [rules, setRules] = useState<{ std: string; code: number | null } | null>(null);
  const [anyName, setAnyName] = useState(false);
  const [open, setOpen] = useState(false);
  const live = useRef({ value, onChange });
  live.current = { value, onChange };

  // With nothing to choose the device keeps no DAT: a wrong one is worse
  // than none, and the user may still pick one after the warning.
  const apply = useCallback((o: Offering, initial: boolean) => {
    setOffering(o);
    const { value: cur, onChange: set } = live.current;
    const pick = chooseDat(cur, o, initial) ?? "";
    if (pick !== (cur ?? "")) set(pick);
  }, []);

  // The rules of this device, once per device.
  useEffect(() => {
    let gone = false;
    setRules(null);
    setNames(null);
    setAnyName(false);
    (async () => {
      const split = userCode === null || userCode === undefined ? splitUserCode(name) : null;
      const [list, std, base] = await Promise.all([
        fetchNames(),
        standardDat(standardOf || name),
        split ? standardDat(split.base) : Promise.resolve(""),
      ]);
      if (gone) return;
      const r = { std, code: resolveUserCode(userCode, name, !!base) };
      setRules(r);
      setNames(list);
      // Without the names nothing is known: the value stays as it is.
      if (!list) return;
      // A listed DAT that an unmapped model already has was chosen past the
      // warning: it stays, with every name to choose from.
      const cur = live.current.value;
      if (isUnmapped(r.std, r.code) && cur && list.includes(cur)) {
        setAnyName(true);
        return;
      }
      apply(offerDats(list, r.std, r.code), true);
    })();
    return () => {
      gone = true;
    };
  }, [name, userCode, standardOf, apply]);

  // The names are fetched again whenever the list opens.
  const refresh = async () => {
    const list = await fetchNames();
    if (!list || !rules) return;
    setNames(list);
    if (!anyName) apply(offerDats(list, rules.std, rules.code), false);
  };

  const unsupported = !!rules && !!names && !anyName && !offering.offered.length;
  if (unsupported && !open) {
    return (
      <Button
        size="small"
        data-testid="dat-unsupported"
        disabled={disabled}
        onClick={() =>
          Modal.confirm({
            title: intlFN("common.warning.title"),
            content: intlFN("start.dat.warn"),
            okText: intlFN("start.dat.goOn"),
            cancelText: intlFN("start.dat.giveUp"),
            onOk: () => {
              setAnyName(true);
              setOpen(true);
            },
          })
        }
      >
        {intlFN("start.dat.unsupported")}
      </Button>
    );
  }

  const choices = !names ? (value ? [value] : []) : anyName ? names : offering.offered;
  return (
    <Select
      size="small"
      className="dat-select"
      style={{ minWidth: 120, ...style }}
      disabled={disabled || !rules}
      open={open}
      onOpenChange={(o) => {
        setOpen(o);
        if (o) refresh();
      }}
      value={value && choices.includes(value) ? value : undefined}
      options={choices.map((n) => ({ value: n, label: n }))}
      onChange={(v: string) => onChange(v)}
    />
  );
}

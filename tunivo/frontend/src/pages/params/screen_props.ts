// The props of a parameter screen: those of its tab, or, reached through the
// route alone, the query's or the project's first device.
import { useSelector } from "react-redux";
import type { RootState } from "../../store";
import { screenPropsFromQuery, type TabScreenProps } from "../tab_screen";

export interface DeviceScreen extends TabScreenProps {
  no: number;
  dat: string;
}

export function useScreenProps(p: Partial<TabScreenProps>, fnKey: string): DeviceScreen {
  const dtxs = useSelector((s: RootState) => s.servCFG.dtxs);
  const first = dtxs[0]?.no;
  const props: TabScreenProps = p.deviceId
    ? (p as TabScreenProps)
    : screenPropsFromQuery(typeof window === "undefined" ? "" : window.location.hash, fnKey, first === undefined ? "" : String(first));
  const no = Number(props.deviceId);
  const dtx = dtxs.find((d) => d && d.no === no);
  return { ...props, no, dat: String(dtx?.dat ?? "") };
}

export function queryParam(name: string): string | null {
  if (typeof window === "undefined") return null;
  return new URLSearchParams(window.location.hash.split("?")[1] ?? "").get(name);
}

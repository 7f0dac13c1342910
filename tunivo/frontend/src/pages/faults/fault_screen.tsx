// The fault screen of one device in the layout its DAT asks for.
import { Spin } from "antd";
import { useEffect, useState } from "react";
import { useSelector } from "react-redux";
import { GetDatCFG } from "../../binding/app";
import type { RootState } from "../../store";
import { useScreenProps } from "../params/screen_props";
import type { TabScreenProps } from "../tab_screen";
import { FaultV1 } from "./fault_v1";
import { FaultV2Body } from "./fault_v2";
import { faultLayout } from "./rules";

export default function Fault(props: Partial<TabScreenProps>) {
  const sp = useScreenProps(props, "fault");
  const dtxs = useSelector((s: RootState) => s.servCFG.dtxs);
  const [layout, setLayout] = useState<"V1" | "V2" | null>(null);
  useEffect(() => {
    let live = true;
    GetDatCFG(sp.no, "Config")
      .then((r: any) => live && setLayout(faultLayout(r?.ok ? r.data : null)))
      .catch(() => live && setLayout("V1"));
    return () => {
      live = false;
    };
  }, [sp.no]);
  if (!layout) return <Spin />;
  const d = dtxs.find((x: any) => x?.no === sp.no);
  return layout === "V2" ? <FaultV2Body no={sp.no} /> : <FaultV1 no={sp.no} axis={String(d?.mc_no ?? d?.no ?? sp.no)} />;
}

// The screen of one workspace tab: the component of its function's route,
// inside a boundary that keeps a failing screen to its own tab.
import { Empty, Result } from "antd";
import { Component, Suspense, type ComponentType, type ReactNode } from "react";
import { intlFN } from "../../../app/lang";
import { findRoute } from "../../../routes";
import { parseTabKey, type TabScreenProps } from "../../tab_screen";
import { SCREEN_ROUTES } from "./func_tree";

export class TabBoundary extends Component<{ children: ReactNode }, { failed: boolean }> {
  state = { failed: false };
  static getDerivedStateFromError() {
    return { failed: true };
  }
  componentDidCatch(err: unknown) {
    console.error("tab screen failed:", err);
  }
  render() {
    if (this.state.failed) return <Result status="error" data-testid="tab-crashed" title={intlFN("frame.tabs.crashed")} />;
    return this.props.children;
  }
}

export function screenOf(fnKey: string): ComponentType<TabScreenProps> | undefined {
  const path = SCREEN_ROUTES[fnKey];
  return (path ? findRoute(path)?.component : undefined) as ComponentType<TabScreenProps> | undefined;
}

export function TabScreen({ tabKey, codes }: { tabKey: string; codes: Record<string, boolean> }) {
  const t = parseTabKey(tabKey);
  if (!t) return null;
  const Screen = screenOf(t.fnKey);
  return (
    <TabBoundary>
      {Screen ? (
        <Suspense fallback={null}>
          <Screen deviceId={t.deviceId} sn={t.sn} fnKey={t.fnKey} tabKey={tabKey} codes={codes} />
        </Suspense>
      ) : (
        <Empty data-testid="tab-placeholder" description={intlFN("frame.tabs.noScreen")} />
      )}
    </TabBoundary>
  );
}

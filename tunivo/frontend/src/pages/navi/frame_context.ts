// What the frame shares with the workspace: the current device's function
// menu, and the tabs popped out of the panes.
import { createContext, useContext } from "react";
import type { DatFunction } from "./workspace/func_tree";

export interface FrameState {
  // The function menu of the current device; null while it is read.
  functions: DatFunction[] | null;
  functionsFailed: boolean;
}

export const FrameContext = createContext<FrameState>({ functions: null, functionsFailed: false });
export const useFrame = () => useContext(FrameContext);

// The function menus read so far, by device id: tabs of a device that is not
// the current one still find their labels and codes.
export const functionTrees = new Map<number, DatFunction[]>();

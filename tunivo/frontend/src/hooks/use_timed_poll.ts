// The timed poll of a screen: one poll at a time, stopped when the screen leaves.
import { useEffect, useRef } from "react";
import { TimedPoller } from "../services/drive";

export function useTimedPoll(): TimedPoller["poll"] {
  const ref = useRef<TimedPoller | null>(null);
  if (!ref.current) ref.current = new TimedPoller();
  const p = ref.current;
  useEffect(() => () => p.clear(), [p]);
  return p.poll.bind(p);
}

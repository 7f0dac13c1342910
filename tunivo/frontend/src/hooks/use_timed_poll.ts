// The timed poll of a screen: one poll at a time, stopped when the screen leaves.
import { useEffect, useRef } from "react";
import { TimedPoller } from "../services/drive";

// The same function for the life of the screen, so it can sit in effect deps.
export function useTimedPoll(): TimedPoller["poll"] {
  const ref = useRef<{ poller: TimedPoller; poll: TimedPoller["poll"] } | null>(null);
  if (!ref.current) {
    const poller = new TimedPoller();
    ref.current = { poller, poll: poller.poll.bind(poller) };
  }
  const { poller, poll } = ref.current;
  useEffect(() => () => poller.clear(), [poller]);
  return poll;
}

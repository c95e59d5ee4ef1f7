// Files in the way where a local target is checked out in another worktree
// change in that checkout, which the program does not watch: while they
// hold the landing, the plan is read again every 2 seconds (a local read, no
// fetch), each read once the last one came back, so reads never pile up.
// Nothing runs once they are out of the way or the reader is gone.
import { useEffect, useRef } from "react";

export const IN_WAY_EVERY_MS = 2000;

export function useReadWhileInWay(inWay: boolean, read: () => Promise<unknown>) {
  const latest = useRef(read);
  latest.current = read;
  useEffect(() => {
    if (!inWay) return;
    let alive = true;
    let timer: ReturnType<typeof setTimeout> | null = null;
    const next = () => {
      timer = setTimeout(() => {
        void latest.current().catch(() => undefined).finally(() => { if (alive) next(); });
      }, IN_WAY_EVERY_MS);
    };
    next();
    return () => { alive = false; if (timer) clearTimeout(timer); };
  }, [inWay]);
}

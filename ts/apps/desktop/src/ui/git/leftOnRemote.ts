// The remote branch a landed branch leaves behind once deleted here, offered
// for deletion there too once: until it is deleted or kept, the checkout
// leaves the branch it switched to for the deletion, or another checkout is
// shown; never again after.
import { useEffect, useState } from "react";
import { leftOnRemoteOf, type LeftOnRemote } from "../../lib/gitSteps";

export function useLeftOnRemote(ws: string, branch: string | null, remoteBranches: string[]) {
  const [left, setLeft] = useState<(LeftOnRemote & { on: string }) | null>(null);
  useEffect(() => setLeft(null), [ws]);
  useEffect(() => setLeft((l) => (l && l.on !== branch ? null : l)), [branch]);
  return {
    left: left && remoteBranches.includes(left.remote) ? left : null,
    // The answer of deleting `deleted` while on `on`.
    heard: (deleted: string, on: string, answer: string) => {
      const found = leftOnRemoteOf(deleted, answer);
      setLeft(found ? { ...found, on } : null);
    },
    drop: () => setLeft(null),
  };
}

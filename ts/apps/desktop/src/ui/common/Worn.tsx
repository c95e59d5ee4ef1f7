// The tag beside old work under a handle someone else wears now: who wrote
// it then, so that nobody reads it as the new holder's.
import { wornTag, type WornBefore } from "../../lib/review";

export function Worn({ was }: { was?: WornBefore }) {
  if (!was) return null;
  const tag = wornTag(was);
  return <span className="tag small" title={tag.title}>{tag.text}</span>;
}

// The same after a name in running text, a space before it.
export function WornAfter({ was }: { was?: WornBefore }) {
  return was ? <> <Worn was={was} /></> : null;
}

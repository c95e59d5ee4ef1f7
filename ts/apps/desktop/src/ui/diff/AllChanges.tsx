// The stream header's action: the stream's changes in the diff view.
import { useEffect } from "react";
import { useApp } from "../../state/app";
import { isCached, keep, openChanges } from "../../state/diffs";
import type { ReviewStatus } from "../../lib/review";
import type { Diff } from "../../lib/diffModel";

// Heads whose "what lands" was fetched ahead, by stream, head and base.
const prefetched = new Set<string>();

// The stream header's action: the stream's changes in the diff view. While
// the stream is shown, what lands is read ahead into the cache.
export function AllChangesButton({ stream, repo, own }: { stream: string; repo: string | null; own: boolean }) {
  const app = useApp();
  const ws = app.nav.workspace;
  const content = app.content.content;
  const head = content.stream === stream ? (content.review as ReviewStatus | null)?.head ?? null : null;
  useEffect(() => {
    if (!head || !app.backend.offers("stream_diff")) return;
    const seen = `${stream}:${head.head}:${head.base}`;
    if (prefetched.has(seen) && isCached(`${stream}:branch`)) return;
    const t = setTimeout(() => {
      prefetched.add(seen);
      app.backend.call<Diff>("stream_diff", { stream, scope: "branch" }).then((d) => {
        keep(`${stream}:branch`, d);
        if (app.backend.offers("prefill_architecture")) return app.backend.call("prefill_architecture", { stream });
      }).catch(() => {});
    }, 1500);
    return () => clearTimeout(t);
  }, [app.backend, stream, head?.head, head?.base]);
  if (!app.backend.offers("stream_diff")) return null;
  return (
    <button className="small" title={app.offline ?? "Every file this stream changed, file by file"} disabled={!!app.offline}
      onClick={() => openChanges({ stream, workspace: ws && repo === ws ? ws : null, scope: null, turn: null, focus: null, own })}>
      All changes
    </button>
  );
}

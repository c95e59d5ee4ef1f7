// The team streams view's rules: its sections, a row's tag, place and action,
// and the paging of the team server's listing (one request at a time per
// set of words, later answers for older words dropped).
import type { RemoteStream } from "./sidebar";

export type TeamSection = "review" | "shared" | "landed";

export const TEAM_SECTIONS: readonly { id: TeamSection; tab: string; empty: string }[] = [
  { id: "review", tab: "In review", empty: "Nothing is in review." },
  { id: "shared", tab: "Shared", empty: "Nothing is shared outside a review." },
  { id: "landed", tab: "Landed", empty: "Nothing has landed yet." },
];

export interface Found { stream: string; kind: string; snippet: string }
export interface BrowsePage { total: number; streams: RemoteStream[]; more: boolean; found?: Found[] }

export function stateTag(r: RemoteStream): { text: string; cls: string } {
  if (r.landed) return { text: "landed", cls: "tag ok" };
  if (r.review === "needs_you") return { text: "needs your review", cls: "tag accent" };
  if (r.review === "approved") return { text: "you approved", cls: "tag ok" };
  if (r.review === "changes_requested") return { text: "you asked for changes", cls: "tag warn" };
  const n = r.members?.length ?? 0;
  if (n > 0) return { text: `${n} reviewing`, cls: "tag" };
  return { text: r.visibility === "team" ? "open to the team" : "private", cls: "tag" };
}

// A target without its remote's name: origin/main is main.
export function shortTarget(target: string): string {
  const slash = target.indexOf("/");
  return slash < 0 ? target : target.slice(slash + 1);
}

const PLACES: Record<string, string> = {
  prompt: "in a prompt", agent_message: "in the agent's answer", comment: "in a comment", chat: "in a note", title: "in the title",
};

export function placeOf(kind: string): string {
  const label = PLACES[kind] ?? "in the stream";
  return `${label[0].toUpperCase()}${label.slice(1)}:`;
}

export type RowAction = "open" | "unhide" | "bring-back" | "add";

// `inSidebar`: the sidebar shows it as a team server's row (To review,
// Shared with you), so it is opened from there and not added again.
export function rowAction(here: { hidden: boolean } | undefined, r: RemoteStream, accountId: string | null, inSidebar = false): RowAction {
  if (here) return here.hidden ? "unhide" : "open";
  if (inSidebar) return "open";
  return accountId !== null && r.owner === accountId ? "bring-back" : "add";
}

export interface BrowseState {
  rows: RemoteStream[];
  found: Record<string, Found[]>;
  total: number | null;
  more: boolean;
  loading: boolean;
  error: string | null;
}

export const EMPTY_BROWSE: BrowseState = { rows: [], found: {}, total: null, more: false, loading: false, error: null };

// The listing of one view: `show` asks for the first page of a section and
// words, `next` for the page after the rows loaded. Every request has its
// number; only the latest one's answer or failure changes the state.
export class TeamBrowser {
  private seq = 0;
  private query = "";
  private section: TeamSection = "review";
  state: BrowseState = EMPTY_BROWSE;

  constructor(private call: (args: { query: string; section: TeamSection; offset: number }) => Promise<BrowsePage>,
    private changed: (s: BrowseState) => void, private textOf: (e: unknown) => string) {}

  show(query: string, section: TeamSection) {
    this.query = query;
    this.section = section;
    this.set({ ...EMPTY_BROWSE, loading: true });
    void this.ask(0);
  }

  // The first page read again for the same words and section, the rows
  // shown kept until it answers: the team's list changed.
  refresh() { void this.ask(0); }

  next() {
    const s = this.state;
    if (!s.more || s.loading) return;
    this.set({ ...s, loading: true });
    void this.ask(s.rows.length);
  }

  // Answers still on their way change nothing any more.
  stop() { this.seq++; }

  private async ask(offset: number) {
    const n = ++this.seq;
    try {
      const page = await this.call({ query: this.query, section: this.section, offset });
      if (n !== this.seq) return;
      const found = offset === 0 ? {} : { ...this.state.found };
      for (const f of page.found ?? []) found[f.stream] = [...(found[f.stream] ?? []), f];
      const rows = offset === 0 ? page.streams : [...this.state.rows, ...page.streams];
      this.set({ rows, found, total: page.total, more: page.more, loading: false, error: null });
    } catch (e) {
      if (n !== this.seq) return;
      this.set({ ...this.state, loading: false, error: this.textOf(e) });
    }
  }

  private set(s: BrowseState) {
    this.state = s;
    this.changed(s);
  }
}

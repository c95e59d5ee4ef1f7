// The people picker's choices: which accounts are offered, how many more
// there are, and how a group reads beside the chosen. Pure.
import type { Account } from "../client/types";

export interface TeamPage { accounts: Account[]; total: number }
export interface PickerGroup { id: string; name: string; description?: string; members: string[] }

export const PICKER_SHOWN = 8;

// The accounts to offer: none hidden; with words the first 8 found, without
// the suggested ones first (as far as the page has them), 8 in all.
export function candidates(page: TeamPage, hidden: Set<string>, suggested: string[], words: string): Account[] {
  const open = page.accounts.filter((a) => !hidden.has(a.id));
  if (words.trim()) return open.slice(0, PICKER_SHOWN);
  const first = suggested.map((id) => open.find((a) => a.id === id)).filter((a): a is Account => !!a);
  const rest = open.filter((a) => !suggested.includes(a.id));
  return [...first, ...rest].slice(0, PICKER_SHOWN);
}

// How many more match than are offered: the page's total less the hidden
// accounts it holds, less the ones offered.
export function moreCount(page: TeamPage, hidden: Set<string>, shown: number): number {
  const hiddenInPage = page.accounts.filter((a) => hidden.has(a.id)).length;
  return Math.max(0, page.total - hiddenInPage) - shown;
}

export function moreText(more: number, words: string): string | null {
  if (more <= 0) return null;
  return words.trim() ? `${more} more match; add a word to narrow it down.` : `${more} more on the team; type a name to find them.`;
}

// No one offered: the words match no one, no one but the excluded (the
// user, say) has an account, or everyone else is chosen (named, when that
// is one person).
export function emptyText(page: TeamPage, excluded: Set<string>, words: string): string {
  if (words.trim()) return `No one on the team matches “${words.trim()}”.`;
  const excludedInPage = page.accounts.filter((a) => excluded.has(a.id)).length;
  const others = page.total - excludedInPage;
  if (others <= 0) return "No one else has an account on the team server yet.";
  if (others > 1) return "Everyone is chosen.";
  const one = page.accounts.find((a) => !excluded.has(a.id));
  return one ? `${one.name || one.handle}, the one other person on the team, is chosen.` : "The one other person on the team is chosen.";
}

// A group beside the chosen: its members that may be offered, and what
// adding it would do.
export function groupState(group: PickerGroup, hidden: Set<string>, excluded: Set<string>):
  { count: number; action: string | null; add: string[] } {
  const members = group.members.filter((id) => !excluded.has(id));
  const add = members.filter((id) => !hidden.has(id));
  const action = add.length === 0 ? null : add.length === members.length ? `Add all ${members.length}` : `Add the other ${add.length}`;
  return { count: members.length, action, add };
}

export const peopleCount = (n: number) => (n === 1 ? "1 person" : `${n} people`);

// People the user worked with lately: through the team streams, most
// recently updated first, the members of the user's own streams and the
// owners of the streams the user is a member of; each once, the first 5.
export function suggestedPeople(streams: { owner?: string | null; members?: string[]; updatedMs?: number }[], me: string): string[] {
  const out: string[] = [];
  const sorted = [...streams].sort((a, b) => (b.updatedMs ?? 0) - (a.updatedMs ?? 0));
  for (const s of sorted) {
    const ids = s.owner === me ? s.members ?? [] : (s.members ?? []).includes(me) && s.owner ? [s.owner] : [];
    for (const id of ids) if (id !== me && !out.includes(id)) out.push(id);
  }
  return out.slice(0, 5);
}

// What saving the reviewers changes: the people added and the people taken
// away, each in the order they stand; nothing when only the order changed.
export function reviewerChange(before: string[], after: string[]): { invite: string[]; uninvite: string[] } {
  return {
    invite: after.filter((id) => !before.includes(id)),
    uninvite: before.filter((id) => !after.includes(id)),
  };
}

// The invited reviewers' names for the approvals gate, in the invite's
// order, without those the page does not know; the reader's own account is
// "you", as the page speaks to its reader.
export function invitedNames(ids: string[], accounts: Account[], me: string | null | undefined): string[] {
  const names = new Map(accounts.map((a) => [a.id, a.name || a.handle]));
  return ids.flatMap((id) => (id === me ? ["you"] : names.has(id) ? [names.get(id)!] : []));
}

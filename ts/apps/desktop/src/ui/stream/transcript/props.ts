// What the transcript is given and what its parts share while they draw it.
import type { ReactElement } from "react";
import type { PermissionRequest, AgentActivity, ShownEvent } from "../../../client/types";
import type { askingOf } from "../../../lib/comments";
import type { CheckoutWait } from "../../../lib/composer";
import type { Detour, findWakes } from "../../../lib/grouping";
import type { LiveBlock, NotSentEntry } from "../../../state/app";
import type { SignInOffer } from "../../team/SignInCard";

export interface TranscriptProps {
  events: ShownEvent[];
  earlier: ShownEvent[];
  from: number;
  live: LiveBlock[];
  busy: boolean;
  // Turns whose end the program told while the events held do not hold it yet.
  ending?: readonly string[];
  activity: AgentActivity | undefined;
  own: boolean;
  planRequest: PermissionRequest | null;
  // The tool call that waits for the user's permission, if one does.
  permissionRequest?: PermissionRequest | null;
  // Whether the program cannot be reached: what would ask it stays off.
  offline?: boolean;
  onAnswerPlan: (id: string, option: string) => void;
  onOpenStream: (id: string) => void;
  onLoadEarlier: () => void;
  // Actions on the stream's own entries; each is left out when absent.
  undoable?: string | null;
  hasCheckout?: boolean;
  onUndo?: () => void;
  onUnfold?: (detour: string) => void;
  // The fold dialog from a turn end, with the turns it offers.
  onFold?: (offered: FoldTurn[], lastFinished: string | null) => void;
  onRelabel?: (detour: Detour) => void;
  onRedo?: (detour: Detour) => void;
  onTurnChanges?: (turn: string) => void;
  // The Git view, to commit what the last turn left uncommitted: its files.
  onCommit?: (paths: string[]) => void;
  // The diff view at a comment's file, on its turn when it has one.
  onShowComment?: (path: string, comment: string | null, turn: string | null) => void;
  onRequest?: (request: string, send: boolean) => void;
  // On the author's own page: her checkout is off the stream's branch, so a
  // teammate's request cannot be sent to the agent now.
  checkoutWait?: CheckoutWait | null;
  // A prompt that failed before its turn started, with the program's error.
  notSent?: NotSentEntry[] | null;
  // A turn stopped for a sign-in offers it (the stream's agent), and its prompt again.
  signIn?: SignInOffer;
  onResend?: (prompt: string) => void;
  // The checkout the agent works in: tool paths under it show from its top.
  root?: string | null;
  // The prompt the user just sent, drawn at once until its event comes.
  sending?: { text: string; atMs: number } | null;
  // While the sent prompt's turn has not begun: what it waits for.
  waiting?: string | null;
  // The running turn waits for the user's answer: what it waits for.
  asks?: string | null;
  // Another's stream the team server does not share with the user now: its
  // author, who would have to invite the user again.
  unsharedBy?: string | null;
  // An own stream made on another computer of the account: that device and
  // the words that name it ("your other computer, {label}").
  elsewhere?: OtherComputer | null;
}

export interface OtherComputer { device: string; words: string }

// A row and the signature of everything it draws from: rows whose signature did
// not change are not drawn again when a new page of the stream arrives. `pos` is
// the place of the row's first event in the whole stream, which does not move
// when earlier or later events are loaded.
export interface Row { key: string; dayMs: number | null; el: ReactElement; sig: string; pos: number }

// A turn the fold dialog offers: from the turn end's turn on, until a turn
// that has not ended or is folded already.
export interface FoldTurn { turn: string; time: number | null; prompt: string; stopped: string | null }

export interface Handlers {
  answerPlan: (id: string, option: string) => void;
  openStream: (id: string) => void;
  undo: () => void;
  unfold: (detour: string) => void;
  fold: (offered: FoldTurn[], lastFinished: string | null) => void;
  commit: (paths: string[]) => void;
  relabel: (detour: Detour) => void;
  redo: (detour: Detour) => void;
  turnChanges: (turn: string) => void;
  showComment: (path: string, comment: string | null, turn: string | null) => void;
  request: (request: string, send: boolean) => void;
  resend: (prompt: string) => void;
}

export type RowCache = Map<string, { sig: string; el: ReactElement }>;

// What the rows are drawn from: facts over the stream's known events.
export interface LogFacts {
  annotations: Map<string, string>;
  filesByTurn: Map<string, string[]>;
  turnStarts: Map<string, ShownEvent>;
  turnPrompts: Map<string, string>;
  turnOrder: string[];
  detourOf: Map<string, Detour>;
  checkTurns: Set<string>;
  wakes: ReturnType<typeof findWakes>["runs"];
  ends: Map<string, ShownEvent>;
  undone: Set<string>;
  lastFinished: string | null;
  // The last turn end, which offers to commit: a quiet wake turn is not one.
  lastEnd: string | null;
  movedByStream: Set<string>;
  inheritedCount: number;
  repliesOf: Map<string, ShownEvent[]>;
  answering: ReturnType<typeof askingOf>;
  answers: Map<string, string>;
  moved: Set<string>;
  // Commits seen on the target: a landing the team server records for one of
  // them is the same landing.
  merged: Set<string>;
  // The ids of those commits' entries that a landing by itself tells.
  landedByItself: Set<string>;
  // A landing by itself told by more than one computer: what each said, at
  // the first of its entries, and the ids of the others.
  landedSaid: Map<string, string[]>;
  landedAgain: Set<string>;
  // Commits recorded again after they left the branch (an undone drop or
  // squash): the ids of the entries that bring them back.
  back: Set<string>;
  // Every other landing's commits read as one entry, at the last of its
  // events: the commit it names (the branch's head) and the others with it.
  landings: Map<string, { sha: string; others: number; ids: string[] }>;
  // The teammates' questions by request: a relayed prompt names its asker as
  // that question does, old work under a handle worn then too.
  asks: Map<string, ShownEvent>;
}

// What an event's entry is drawn with. `run` is the state the entries carry
// from one to the next in the stream's order (the title so far, whether the
// first stream line and the inherited commits are shown).
export interface EntryContext {
  p: TranscriptProps;
  // Whose work reads "You": the name written under now and, signed out,
  // the handle of the account signed in here last.
  me: string | readonly string[] | null;
  h: Handlers;
  f: LogFacts;
  run: { titleSoFar: string | null; firstMetaSeen: boolean; inheritedShown: boolean };
  openDetours: Set<string>;
  toggleDetour: (id: string) => void;
  foldFrom: (turn: string) => FoldTurn[];
}

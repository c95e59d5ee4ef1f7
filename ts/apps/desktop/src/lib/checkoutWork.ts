// The program's own git work under way in a checkout (a landing, a rebase,
// the merge queue's step), in the page's words; while it runs no page offers
// what would change that checkout.
import type { CheckoutWork } from "../client/types";

export const workIn = (work: Record<string, CheckoutWork>, path: string | null | undefined): CheckoutWork | null =>
  (path ? work[path] ?? null : null);

// "The landing of feature is under way in this checkout", the start of every sentence of it.
export const workUnderWay = (w: CheckoutWork) => `${w.what.charAt(0).toUpperCase()}${w.what.slice(1)} is under way in this checkout`;

export const workSentence = (w: CheckoutWork) => `${workUnderWay(w)}: what would change the checkout waits until it ends.`;

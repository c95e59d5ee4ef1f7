// What the account dialog's parts share: the key of the last server signed in
// to, the team's accounts as the server lists them, an error's own words.
import { errorText } from "../../../state/app";
import type { Account } from "../../../client/types";

export const SERVER_KEY = "server";

export interface Team { accounts: Account[]; total: number }

export const strip = (e: unknown) => errorText(e).replace(/^Error: /, "");

// The program's words when the server refuses the password this computer
// last signed in with.
export const LAST_PASSWORD_REFUSED = "the server no longer has the account, as when it starts again without its data";

// Why an answer holds only this computer's streams: the team server is not
// reachable, or it signed this computer out, or the user signed out here,
// which signing in again mends.
import { ofTeam, type TeamAway } from "../../lib/teamNow";
import { useApp } from "../../state/app";

// `done`: what was done with the streams ("searched", "checked"); `again`:
// what signing in again lets the user do.
export function OnlyHereNotice({ why, done, again }: { why: TeamAway | null; done: string; again: string }) {
  const app = useApp();
  if (why === "away") return <p className="notice small">The team server is not reachable, so only the streams on this computer were {done}.</p>;
  // Signed out here, the program asks the team server nothing: a teammate's
  // stream is not among those found, which the user is told, not left to guess.
  if (!why && !app.account.account && ofTeam(app.account)) {
    return (
      <p className="notice small">You are signed out of the team server, so only the streams on this computer were {done}.{" "}
        <button className="link small" onClick={() => app.openAccount("you")}>Sign in again</button> to {again}.</p>
    );
  }
  if (why !== "signedOut") return null;
  return (
    <p className="notice small">The team server has signed this computer out, so only the streams on this computer were {done}.{" "}
      <button className="link small" onClick={() => app.openAccount("you")}>Sign in again</button> to {again}.</p>
  );
}

// The card of a turn that stopped because the agent is not signed in: what
// signing in means for this agent, a terminal that runs its sign-in, and the
// turn's prompt sent again.
import { useState } from "react";
import { BUILT_IN_SIGN_IN } from "../../lib/agents";

export interface SignInOffer {
  agentId: string;
  name: string | null;
  // Opens the terminal; answers the command line it runs. None when the client cannot.
  open?: () => Promise<string>;
}

export function SignInCard({ offer, error, onResend }: { offer: SignInOffer; error: string; onResend?: () => void }) {
  const known = BUILT_IN_SIGN_IN[offer.agentId];
  const name = known?.name ?? offer.name ?? offer.agentId;
  const [running, setRunning] = useState(false);
  const [command, setCommand] = useState<string | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const open = offer.open;
  return (
    <div className="sign-in-card" role="alert">
      <b>{name} is not signed in on this computer</b>
      {known ? (
        <p className="small">Corvane talks to {name} through {known.tool}, which keeps a sign-in of its own, apart from the {name} desktop app. Sign in once with your {name} account, or set <code>{known.key}</code> for your user and restart Corvane.</p>
      ) : (
        <p className="small">{name} keeps a sign-in of its own. When it offers one that runs in a terminal, Sign in opens it there; otherwise sign in as its own instructions say, or set the key it asks for in your environment and restart Corvane.</p>
      )}
      <div className="row">
        {open ? (
          <button className="small primary" disabled={running} onClick={() => {
            setRunning(true);
            setFailure(null);
            open().then(setCommand, (e) => setFailure(String(e?.message ?? e).replace(/^Error: /, ""))).finally(() => setRunning(false));
          }}>Sign in to {name}…</button>
        ) : null}
        {onResend ? <button className="small" onClick={onResend}>Send it again</button> : null}
      </div>
      {command ? <p className="small">A terminal is open with <code>{command}</code>. Sign in there, then send your message again.</p> : null}
      {failure ? <div className="error-line">{failure}</div> : null}
      <p className="small muted">Still not working? Ask {name} for help in its own terminal, such as “Help me get your ACP adapter running for Corvane”.</p>
      <details><summary className="small">What {name} said</summary><pre className="failure-text">{error}</pre></details>
    </div>
  );
}

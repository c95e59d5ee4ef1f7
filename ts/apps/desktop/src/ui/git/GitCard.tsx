// The card at the top of the main area while this computer's git is missing
// or too old for Corvane.
import { gitCardText, type GitCheck } from "../../lib/agents";

const GIT_PAGE = "https://git-scm.com/downloads/linux";

export function GitCard({ check, onOpen }: { check: GitCheck; onOpen?: (url: string) => void }) {
  const { heading, text } = gitCardText(check);
  return (
    <section className="git-missing card-note warn" role="alert" aria-label={heading}>
      <b>{heading}</b>
      <p className="small">{text} Install it with your package manager, such as <code>sudo apt install git</code>, then restart Corvane.</p>
      {onOpen ? <div className="row"><button className="small primary" onClick={() => onOpen(GIT_PAGE)}>Get Git</button></div> : null}
      {check.detail ? <details><summary className="small">What running git said</summary><pre className="failure-text">{check.detail}</pre></details> : null}
    </section>
  );
}

// The notice of the last change with its Undo, and what git said last.
import { useGit } from "./useGitTab";

export function ChangeNotice() {
  const { working, notice, canChange, setNotice, undo, showNotice, pushedAlready } = useGit();
  if (!showNotice || !notice) return null;
  return (
    <div className="amend-done" role="status">
      <span>{notice.text}</span>
      {((notice.undo && canChange) || notice.amend) && !pushedAlready ? <button className="small" disabled={working} onClick={() => void undo()}>Undo</button> : null}
      <button className="small" onClick={() => setNotice(null)}>Dismiss</button>
    </div>
  );
}

export function GitOutput() {
  const { output } = useGit();
  if (!output) return null;
  return (
    <details className="git-output-box">
      <summary>What git said last</summary>
      <pre className="git-output small">{output}</pre>
    </details>
  );
}

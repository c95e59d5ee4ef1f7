// The bars above the diff body: the leave bar that guards unsaved edits,
// the picked bar, and the put-back bar with its note and Undo.

// Unsaved editors hold back an action until they are saved or dropped.
export function LeaveBar({ files, onSave, onDiscard, onKeep }: { files: string[]; onSave: () => void; onDiscard: () => void; onKeep: () => void }) {
  const name = (p: string) => p.slice(p.lastIndexOf("/") + 1);
  return (
    <div className="leave-bar notice warn small row" role="alert">
      <span>{files.length === 1 ? `Your edit of ${name(files[0])} is not saved.` : `Your edits of ${files.length} files are not saved.`}</span>
      <button className="primary small" onClick={onSave}>Save</button>
      <button className="small" onClick={onDiscard}>Discard</button>
      <button className="link small" onClick={onKeep}>Keep editing</button>
    </div>
  );
}

// "Showing only {what}", while something is picked.
export function PickedBar({ what, onShowAll }: { what: string; onShowAll: () => void }) {
  return <div className="picked-bar small">Showing only {what} <button className="link small" onClick={onShowAll}>Show all files</button></div>;
}

// What was put back, newest last, with Undo; and the note of a put-back that
// could not be made.
export function PutBackBar({ note, onDismissNote, last, more, onUndo, onDismiss }: {
  note: string | null; onDismissNote: () => void; last: string | null; more: number; onUndo: () => void; onDismiss: () => void;
}) {
  return (
    <>
      {note ? (
        <div className="put-back-note notice warn small row" role="alert">
          <span>{note}</span> <button className="link small" onClick={onDismissNote}>Dismiss</button>
        </div>
      ) : null}
      {last !== null ? (
        <div className="put-back-bar notice small row" role="status">
          <span>{last}.</span>
          <button className="link small" onClick={onUndo}>Undo</button>
          {more ? <span className="muted">{more} more before it</span> : null}
          <button className="link small" title="Keep what was put back, and hide this" onClick={onDismiss}>Dismiss</button>
        </div>
      ) : null}
    </>
  );
}

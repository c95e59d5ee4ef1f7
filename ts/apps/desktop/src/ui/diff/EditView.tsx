// The edit view of a file block: the file as it is in the checkout, in the
// code editor, saved back at the version it was read at.
import { lazy, Suspense, useCallback, useEffect, useRef, useState } from "react";
import { errorText, useApp } from "../../state/app";
import { BLOCKED } from "../../lib/putback";
import type { EditorHandle } from "../../lib/diffModel";

// CodeMirror comes in its own chunk, the first time a file is edited.
const CodeEditor = lazy(() => import("./CodeEditor").then((m) => ({ default: m.CodeEditor })));

// The editor of one file of the checkout: its text as on disk, saved back
// with the version it was opened at. A draft lives in sessionStorage only,
// since it may hold the checkout's secrets.
export function EditView({ path, addr, blocked, onDone, onDirty, onEditor }: {
  path: string; addr: Record<string, string>; blocked: boolean; onDone: (saved: boolean) => void; onDirty: (dirty: boolean) => void;
  onEditor: (path: string, h: EditorHandle | null) => void;
}) {
  const app = useApp();
  const draftKey = `edit-draft:${JSON.stringify(addr)}:${path}`;
  const [file, setFile] = useState<{ text: string; version: string } | null>(null);
  const [text, setText] = useState("");
  const [problem, setProblem] = useState<string | null>(null);
  useEffect(() => {
    let alive = true;
    app.backend.call<{ path: string; text: string; version: string }>("disk_file", { ...addr, path }).then((f) => {
      if (!alive) return;
      setFile(f);
      let draft: string | null = null;
      try { draft = window.sessionStorage.getItem(draftKey); } catch { /* no storage */ }
      setText(draft ?? f.text);
    }, (e) => { if (alive) setProblem(errorText(e)); });
    return () => { alive = false; };
  }, [app.backend, addr, path, draftKey]);
  useEffect(() => { onDirty(!!file && text !== file.text); }, [file, text, onDirty]);
  useEffect(() => () => onDirty(false), [onDirty]);
  const change = (t: string) => {
    setText(t);
    try { window.sessionStorage.setItem(draftKey, t); } catch { /* no storage */ }
  };
  const drop = () => { try { window.sessionStorage.removeItem(draftKey); } catch { /* no storage */ } };
  const saveRef = useRef(async () => false);
  const save = async () => {
    if (!file || blocked) return false;
    try {
      await app.backend.call("save_edits", { ...addr, writes: [{ path, text, version: file.version }] });
      drop();
      onDone(true);
      return true;
    } catch (e) { setProblem(errorText(e)); return false; }
  };
  saveRef.current = save;
  const box = useRef<HTMLDivElement>(null);
  // The leave bar saves, drops or goes back to this editor.
  useEffect(() => {
    onEditor(path, {
      save: () => saveRef.current(),
      discard: () => { drop(); onDone(false); },
      focus: () => box.current?.querySelector<HTMLElement>(".cm-content, textarea")?.focus(),
    });
    return () => onEditor(path, null);
  }, [path, onEditor]);
  return (
    <div className="edit-view" role="group" aria-label={`Edit ${path}`} ref={box}>
      {problem ? <p className="error-text" role="alert">{problem}</p> : null}
      {blocked ? <p className="notice warn small">{BLOCKED}</p> : null}
      {file ? (
        <Suspense fallback={<p className="muted small">Loading the editor…</p>}>
          <CodeEditor path={path} initial={text} original={file.text} label={`Text of ${path}`} onChange={change}
            onSave={() => void saveRef.current()} onCancel={() => { drop(); onDone(false); }} />
        </Suspense>
      ) : null}
      <div className="row">
        <button className="primary" disabled={!file || blocked} title={blocked ? BLOCKED : "Save the file in your checkout (Ctrl+S)"} onClick={() => void save()}>Save</button>
        <button onClick={() => { drop(); onDone(false); }}>Cancel</button>
      </div>
    </div>
  );
}

// The editors of a diff view: which files hold unsaved text, their handles,
// and the action the leave bar holds back until they are saved or dropped.
export function useEditors() {
  const [dirty, setDirty] = useState<string[]>([]);
  const onDirty = useCallback((path: string, d: boolean) => {
    setDirty((old) => (d === old.includes(path) ? old : d ? [...old, path] : old.filter((x) => x !== path)));
  }, []);
  const editors = useRef(new Map<string, EditorHandle>());
  const onEditor = useCallback((path: string, h: EditorHandle | null) => {
    if (h) editors.current.set(path, h); else editors.current.delete(path);
  }, []);
  const [leaving, setLeaving] = useState<(() => void) | null>(null);
  const guarded = (action: () => void) => { if (dirty.length) setLeaving(() => action); else action(); };
  return { dirty, onDirty, editors, onEditor, leaving, setLeaving, guarded };
}

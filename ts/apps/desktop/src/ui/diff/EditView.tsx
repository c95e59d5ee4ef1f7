// The edit view of a file block: the file as it is in the checkout, in the
// code editor with its changes against the version before the change,
// saved back at the version it was read at. An unsaved edit is kept as a
// draft of the version it was made on, and comes back only for that one.
import { lazy, Suspense, useCallback, useEffect, useRef, useState } from "react";
import { errorText, useApp } from "../../state/app";
import { BLOCKED } from "../../lib/putback";
import { readJson, writeKey } from "../../lib/storage";
import type { EditorHandle, FileDiff } from "../../lib/diffModel";
import type { CodeEditorHandle } from "./CodeEditor";

// CodeMirror comes in its own chunk, the first time a file is edited.
const CodeEditor = lazy(() => import("./CodeEditor").then((m) => ({ default: m.CodeEditor })));

interface Draft { version: string; text: string }
const isDraft = (v: unknown): v is Draft => !!v && typeof (v as Draft).version === "string" && typeof (v as Draft).text === "string";
interface Opened { disk: { text: string; version: string }; original: string; start: string; restored: boolean; stale: boolean }

export function EditView({ file, addr, owner, blocked, onDone, onDirty, onEditor }: {
  file: FileDiff; addr: Record<string, string>; owner: string; blocked: boolean; onDone: (saved: boolean) => void; onDirty: (dirty: boolean) => void;
  onEditor: (path: string, h: EditorHandle | null) => void;
}) {
  const app = useApp();
  const path = file.path;
  const draftKey = `edit-draft:${owner}:${path}`;
  const [opened, setOpened] = useState<Opened | null>(null);
  const [attempt, setAttempt] = useState(0);
  const [problem, setProblem] = useState<string | null>(null);
  const [conflict, setConflict] = useState(false);
  const [asking, setAsking] = useState(false);
  const [saving, setSaving] = useState(false);
  const [ready, setReady] = useState(false);
  const text = useRef("");
  const editor = useRef<CodeEditorHandle>(null);
  const drop = () => writeKey(draftKey, null);

  // The file on disk, the old side and the new side the diff shows, read
  // together; a draft counts only for the version it was made on.
  useEffect(() => {
    let alive = true;
    const side = (blob: string | null) => (blob ? app.backend.call<string>("file_text", { ...addr, submodule: file.submodule, blob }) : Promise.resolve(""));
    Promise.all([
      app.backend.call<{ path: string; text: string; version: string }>("disk_file", { ...addr, path }),
      side(file.oldBlob),
      file.newBlob ? side(file.newBlob).catch(() => null) : Promise.resolve(null),
    ]).then(([disk, original, shown]) => {
      if (!alive) return;
      const draft = readJson<Draft | null>(draftKey, null, (v): v is Draft | null => isDraft(v));
      const restored = !!draft && draft.version === disk.version && draft.text !== disk.text;
      if (draft && !restored) drop();
      const start = restored ? draft!.text : disk.text;
      text.current = start;
      setOpened({ disk, original, start, restored, stale: shown !== null && shown !== disk.text });
    }, (e) => { if (alive) setProblem(errorText(e)); });
    return () => { alive = false; };
  }, [app.backend, addr, path, draftKey, attempt]); // eslint-disable-line react-hooks/exhaustive-deps

  const [dirty, setDirtyState] = useState(false);
  useEffect(() => { onDirty(dirty); }, [dirty, onDirty]);
  useEffect(() => () => onDirty(false), [onDirty]);
  // The draft follows the text 400 ms after the last change.
  const later = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => { if (later.current) clearTimeout(later.current); }, []);
  const change = (t: string) => {
    text.current = t;
    if (!opened) return;
    setDirtyState(t !== opened.disk.text);
    if (later.current) clearTimeout(later.current);
    const disk = opened.disk;
    later.current = setTimeout(() => writeKey(draftKey, t === disk.text ? null : JSON.stringify({ version: disk.version, text: t })), 400);
  };
  useEffect(() => { if (opened) setDirtyState(opened.start !== opened.disk.text); }, [opened]);

  const close = (saved: boolean) => { if (later.current) clearTimeout(later.current); onDone(saved); };
  const save = async (): Promise<boolean> => {
    if (!opened || saving) return false;
    if (text.current === opened.disk.text) { drop(); close(false); return true; }
    if (blocked) return false;
    setSaving(true);
    setProblem(null);
    try {
      await app.backend.call("save_edits", { ...addr, writes: [{ path, text: text.current, version: opened.disk.version }] });
      drop();
      close(true);
      return true;
    } catch (e) {
      const said = errorText(e);
      if (said.includes("changed on disk")) setConflict(true); else setProblem(said);
      return false;
    } finally { setSaving(false); }
  };
  const saveRef = useRef(save);
  saveRef.current = save;
  const discard = () => { drop(); close(false); };
  const cancel = () => { if (opened && text.current !== opened.disk.text) setAsking(true); else close(false); };
  const cancelRef = useRef(cancel);
  cancelRef.current = cancel;
  // The file read afresh from disk, the draft gone.
  const fresh = () => { if (later.current) clearTimeout(later.current); drop(); setConflict(false); setProblem(null); setReady(false); setOpened(null); setAttempt((n) => n + 1); };

  // The leave bar saves, drops or goes back to this editor.
  useEffect(() => {
    onEditor(path, {
      save: () => saveRef.current(),
      discard: () => { if (later.current) clearTimeout(later.current); writeKey(draftKey, null); onDone(false); },
      focus: () => editor.current?.focus(),
    });
    return () => onEditor(path, null);
  }, [path, onEditor]); // eslint-disable-line react-hooks/exhaustive-deps
  const keys = (k: string) => <kbd>{k}</kbd>;
  return (
    <div className="edit-view" role="group" aria-label={`Editor of ${path}`} onClick={(e) => e.stopPropagation()}>
      <div className="edit-bar row">
        <span className="tag accent">Editing</span>
        <span className="muted small">the file as it is in your checkout · {keys("Ctrl+S")} saves · {keys("Esc")} cancels</span>
        <span className="grow" />
        <button className="small" disabled={saving} onClick={cancel}>Cancel</button>
        <button className="primary small" disabled={!opened || !ready || saving || blocked} title={blocked ? BLOCKED : "Save the file in your checkout (Ctrl+S)"}
          onClick={() => void save()}>{saving ? "Saving…" : "Save"}</button>
      </div>
      {blocked ? <p className="notice warn small">{BLOCKED}</p> : null}
      {opened?.stale ? <p className="notice small">The file has changed since this version: you edit it as it is now, with its changes marked against the version before.</p> : null}
      {opened?.restored ? (
        <p className="notice small">Your edit from before, not saved yet, is back. <button className="link small" onClick={fresh}>Start from the file instead</button></p>
      ) : null}
      {asking ? (
        <div className="notice warn small row" role="alertdialog" aria-label="Discard your edit of this file?">
          <span>Discard your edit of this file?</span>
          <button className="danger small" onClick={discard}>Discard</button> ·{" "}
          <button className="link small" autoFocus onClick={() => { setAsking(false); editor.current?.focus(); }}>Keep editing</button>
        </div>
      ) : null}
      {conflict ? (
        <p className="notice error small" role="alert">The file changed on disk since you opened it, by the agent or another editor, so your edit was not saved. Copy what you need from it, then{" "}
          <button className="link small" onClick={fresh}>open the file again</button>.</p>
      ) : null}
      {problem ? <p className="error-text small" role="alert">{problem}</p> : null}
      {!opened && !problem ? <p className="muted small">Opening the file…</p> : null}
      {opened ? (
        <Suspense fallback={<p className="muted small">Opening the editor…</p>}>
          {!ready ? <p className="muted small">Opening the editor…</p> : null}
          <CodeEditor key={attempt} ref={editor} path={path} initial={opened.start} original={opened.original} label={`Edit ${path}`} onChange={change}
            onSave={() => void saveRef.current()} onCancel={() => cancelRef.current()} onReady={() => setReady(true)} />
        </Suspense>
      ) : null}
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

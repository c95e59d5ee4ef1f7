// The code editor of the edit view: CodeMirror, loaded only when a file is
// first edited, with line numbers, the file's language by its name, the
// changes against the version it was opened at shown inline, Ctrl+S to save
// and Esc to cancel.
import { useEffect, useRef, useState } from "react";

export function CodeEditor({ path, initial, original, label, onChange, onSave, onCancel }: {
  path: string; initial: string; original: string; label: string;
  onChange: (text: string) => void; onSave: () => void; onCancel: () => void;
}) {
  const host = useRef<HTMLDivElement>(null);
  const hooks = useRef({ onChange, onSave, onCancel });
  hooks.current = { onChange, onSave, onCancel };
  const [ready, setReady] = useState(false);
  useEffect(() => {
    let view: { destroy(): void } | null = null;
    let alive = true;
    void (async () => {
      const [{ EditorView, keymap, lineNumbers }, { EditorState, Compartment }, { LanguageDescription }, { languages }, { unifiedMergeView }] =
        await Promise.all([import("@codemirror/view"), import("@codemirror/state"), import("@codemirror/language"),
          import("@codemirror/language-data"), import("@codemirror/merge")]);
      if (!alive || !host.current) return;
      const language = new Compartment();
      const v = new EditorView({
        parent: host.current,
        state: EditorState.create({
          doc: initial,
          extensions: [
            lineNumbers(),
            keymap.of([
              { key: "Mod-s", preventDefault: true, run: () => { hooks.current.onSave(); return true; } },
              { key: "Escape", run: () => { hooks.current.onCancel(); return true; } },
            ]),
            unifiedMergeView({ original, mergeControls: false }),
            language.of([]),
            EditorView.contentAttributes.of({ "aria-label": label }),
            EditorView.updateListener.of((u) => { if (u.docChanged) hooks.current.onChange(u.state.doc.toString()); }),
          ],
        }),
      });
      view = v;
      setReady(true);
      const found = LanguageDescription.matchFilename(languages, path);
      if (found) {
        const support = await found.load().catch(() => null);
        if (support && alive) v.dispatch({ effects: language.reconfigure(support) });
      }
    })();
    return () => { alive = false; view?.destroy(); };
    // The editor is made once per opened file; later texts come from it.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  return (
    <div className="code-editor" onKeyDown={(e) => { if (e.key === "Escape") e.stopPropagation(); }}>
      {!ready ? <p className="muted small">Loading the editor…</p> : null}
      <div ref={host} />
    </div>
  );
}

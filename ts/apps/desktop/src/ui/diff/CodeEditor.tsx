// The code editor of the edit view: CodeMirror, loaded only when a file is
// first edited, with its own undo history, default keys and language by the
// file's name, colours from the page's syntax colours, and the file's
// changes against the version before them shown inside it (unchanged runs
// folded, each change with its "Revert"). Ctrl+S saves, Esc cancels.
import { forwardRef, useEffect, useImperativeHandle, useRef } from "react";
import { indentOf } from "../../lib/indent";

export interface CodeEditorHandle { focus: () => void; text: () => string }

export const CodeEditor = forwardRef<CodeEditorHandle, {
  path: string; initial: string; original: string; label: string;
  onChange: (text: string) => void; onSave: () => void; onCancel: () => void; onReady: () => void;
}>(function CodeEditor({ path, initial, original, label, onChange, onSave, onCancel, onReady }, ref) {
  const host = useRef<HTMLDivElement>(null);
  const hooks = useRef({ onChange, onSave, onCancel, onReady });
  hooks.current = { onChange, onSave, onCancel, onReady };
  const view = useRef<{ focus(): void; state: { doc: { toString(): string } } } | null>(null);
  useImperativeHandle(ref, () => ({ focus: () => view.current?.focus(), text: () => view.current?.state.doc.toString() ?? initial }), [initial]);
  useEffect(() => {
    let made: { destroy(): void } | null = null;
    let alive = true;
    void (async () => {
      const [cmView, { EditorState }, cmLanguage, { languages }, { unifiedMergeView }, commands, { tags }] = await Promise.all([
        import("@codemirror/view"), import("@codemirror/state"), import("@codemirror/language"), import("@codemirror/language-data"),
        import("@codemirror/merge"), import("@codemirror/commands"), import("@lezer/highlight"),
      ]);
      if (!alive || !host.current) return;
      const { EditorView, keymap, lineNumbers, drawSelection, highlightActiveLine, highlightActiveLineGutter } = cmView;
      const { HighlightStyle, LanguageDescription, syntaxHighlighting, indentOnInput, bracketMatching, indentUnit } = cmLanguage;
      // New lines go as deep as the file's own: the editor's two spaces in a
      // file indented by four broke Python.
      const unit = indentOf(initial) ?? indentOf(original);
      const colour = (name: string) => `var(--syn-${name})`;
      const highlight = HighlightStyle.define([
        { tag: [tags.keyword, tags.bool, tags.null, tags.self, tags.operatorKeyword, tags.controlKeyword, tags.definitionKeyword, tags.moduleKeyword, tags.standard(tags.variableName)], color: colour("keyword") },
        { tag: [tags.string, tags.regexp, tags.attributeName, tags.special(tags.string), tags.character], color: colour("string") },
        { tag: [tags.comment, tags.lineComment, tags.blockComment, tags.docComment, tags.meta], color: colour("comment"), fontStyle: "italic" },
        { tag: [tags.number, tags.integer, tags.float, tags.constant(tags.variableName), tags.atom], color: colour("number") },
        { tag: [tags.function(tags.variableName), tags.function(tags.propertyName), tags.heading, tags.definition(tags.function(tags.variableName))], color: colour("title") },
        { tag: [tags.typeName, tags.className, tags.namespace, tags.definition(tags.typeName)], color: colour("type") },
      ]);
      // A change's one control: "Revert", which puts its lines back as they
      // were; there is nothing to accept.
      const controls = (type: "reject" | "accept", action: (e: MouseEvent) => void): HTMLElement => {
        if (type === "accept") return document.createElement("span");
        const b = document.createElement("button");
        b.type = "button";
        b.className = "link small revert-change";
        b.textContent = "Revert";
        b.title = "Revert this change: its lines as they were before";
        b.onmousedown = (e) => e.preventDefault();
        b.onclick = action;
        return b;
      };
      // The language first, so that removed lines are coloured too.
      const found = LanguageDescription.matchFilename(languages, path);
      const support = found ? await found.load().catch(() => null) : null;
      if (!alive || !host.current) return;
      const v = new EditorView({
        parent: host.current,
        state: EditorState.create({
          doc: initial,
          extensions: [
            lineNumbers(), highlightActiveLineGutter(), commands.history(), drawSelection(), indentOnInput(), bracketMatching(), highlightActiveLine(),
            syntaxHighlighting(highlight),
            keymap.of([
              { key: "Mod-s", preventDefault: true, run: () => { hooks.current.onSave(); return true; } },
              { key: "Escape", run: (ed) => { if (ed.state.selection.ranges.length > 1) return false; hooks.current.onCancel(); return true; } },
              ...commands.defaultKeymap, ...commands.historyKeymap, commands.indentWithTab,
            ]),
            EditorState.phrases.of({ "$ unchanged lines": "Show $ unchanged lines" }),
            unifiedMergeView({
              original, gutter: true, highlightChanges: true, syntaxHighlightDeletions: true, syntaxHighlightDeletionsMaxLength: 3000,
              mergeControls: controls, collapseUnchanged: { margin: 3, minSize: 6 },
            }),
            support ?? [],
            unit ? indentUnit.of(unit) : [],
            EditorView.contentAttributes.of({ "aria-label": label, spellcheck: "false" }),
            EditorView.updateListener.of((u) => { if (u.docChanged) hooks.current.onChange(u.state.doc.toString()); }),
          ],
        }),
      });
      made = v;
      view.current = v;
      v.focus();
      hooks.current.onReady();
    })();
    return () => { alive = false; view.current = null; made?.destroy(); };
    // The editor is made once per opened file; later texts come from it.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  return <div className="code-editor" ref={host} onKeyDown={(e) => { if (e.key === "Escape") e.stopPropagation(); }} />;
});

// The Languages dialog of a checkout: what the architecture readings get
// from each language here, the tools found or missing with how to get them,
// and the language packs, one of which it installs.
import { useCallback, useEffect, useState } from "react";
import { errorText, useApp } from "../../state/app";
import {
  installLabel, languageHeading, languageId, offerFor, sourcesLine, splitLanguages,
  type LanguageSupport, type PackOffer, type ToolStatus,
} from "../../lib/languages";
import { Modal } from "../common/Modal";

type InstallState = "idle" | "installing" | { error: string };

export function LanguagesDialog({ workspace, onClose }: { workspace: string; onClose: () => void }) {
  const { backend } = useApp();
  const [languages, setLanguages] = useState<LanguageSupport[] | null>(null);
  const [offers, setOffers] = useState<PackOffer[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [installs, setInstalls] = useState<Record<string, InstallState>>({});
  const canInstall = backend.offers("install_language_pack");

  const read = useCallback(() => {
    let live = true;
    setError(null);
    backend.call<LanguageSupport[]>("languages", { workspace }).then((l) => { if (live) setLanguages(l); },
      (e) => { if (live) { setError(errorText(e)); setLanguages([]); } });
    const packs = backend.offers("language_packs") ? backend.call<PackOffer[]>("language_packs", {}) : Promise.resolve([]);
    packs.then((o) => { if (live) setOffers(Array.isArray(o) ? o : []); }, () => { if (live) setOffers([]); });
    return () => { live = false; };
  }, [backend, workspace]);

  useEffect(() => {
    setLanguages(null);
    return read();
  }, [read]);

  const install = (offer: PackOffer) => {
    setInstalls((s) => ({ ...s, [offer.language]: "installing" }));
    backend.call("install_language_pack", { offer }).then(() => {
      setInstalls((s) => ({ ...s, [offer.language]: "idle" }));
      read();
    }, (e) => setInstalls((s) => ({ ...s, [offer.language]: { error: errorText(e) } })));
  };

  const { here, other } = splitLanguages(languages ?? []);
  const section = (l: LanguageSupport) => (
    <Language key={l.name} language={l} offer={canInstall ? offerFor(l, offers) : null}
      state={installs[l.name] ?? "idle"} onInstall={install} />
  );
  return (
    <Modal title="Languages" cls="manage languages-dialog" onClose={onClose}>
      <p className="muted small">The architecture reads every language's build files and sources as they come: modules, types and their dependencies need nothing more. The tools below make it more exact, or add coverage.</p>
      {error !== null ? <div className="notice warn" role="alert">{error}</div> : null}
      {languages === null ? <p className="muted">Looking at this computer…</p> : null}
      {languages !== null && error === null && here.length === 0 ? <p className="muted">No language here has build files the architecture reads.</p> : null}
      {here.map(section)}
      {other.length ? (
        <details className="languages-other">
          <summary>Other languages ({other.length})</summary>
          {other.map(section)}
        </details>
      ) : null}
      <div className="dialog-actions">
        <button data-page type="button" onClick={onClose}>Close</button>
      </div>
    </Modal>
  );
}

function Language({ language: l, offer, state, onInstall }: {
  language: LanguageSupport; offer: PackOffer | null; state: InstallState; onInstall: (o: PackOffer) => void;
}) {
  const id = languageId(l.name);
  return (
    <section className="language" aria-labelledby={id}>
      <h3 id={id}>{languageHeading(l)}</h3>
      <ul className="language-rungs">
        <li className="found">Modules and their dependencies, from the build files: built in.</li>
        {l.sources.length ? <li className="found">{sourcesLine(l.sources)}</li> : null}
        {l.tools.map((t) => <Tool key={t.name} tool={t} />)}
        {!l.sources.length ? (
          l.pack ? <li className="found">Classes and types: language pack {l.pack} installed.</li>
            : !offer ? <li className="missing">Classes and types need the language's pack, which is not published yet.</li>
            : (
              <li className="missing">
                Classes and types need the language's pack.{" "}
                <button type="button" className="small" disabled={state === "installing"} onClick={() => onInstall(offer)}>
                  {state === "installing" ? "Installing…" : installLabel(offer)}
                </button>
                {typeof state === "object" ? <span className="notice warn small" role="alert">{state.error}</span> : null}
              </li>
            )
        ) : null}
      </ul>
    </section>
  );
}

function Tool({ tool: t }: { tool: ToolStatus }) {
  if (t.found) return <li className="found"><code>{t.name}</code> found: {t.gives}.</li>;
  return t.file
    ? <li className="missing"><code>{t.name}</code> not in the project; it gives {t.gives}. <span className="muted">Make it with</span> <code>{t.how}</code></li>
    : <li className="missing"><code>{t.name}</code> not found; it gives {t.gives}. <span className="muted">Get it with</span> <code>{t.how}</code></li>;
}

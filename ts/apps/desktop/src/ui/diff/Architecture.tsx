// The architecture reading of the same changes: scope branch for what lands
// and by commit, since-review for since your review, a turn for one turn.
import { useMemo } from "react";
import { useApp } from "../../state/app";
import type { Client } from "../../client/types";
import type { ArchitectureView, CodeView, CrapView, ProgressRecord } from "../../lib/architecture";
import { ArchitectureTab, storedMode, type ArchitectureSource } from "../architecture/ArchitectureTab";

export function streamArchitectureSource(backend: Client, stream: string, scope: string, turn: string | null): ArchitectureSource {
  const archScope = scope === "branch" || scope === "commits" ? "branch" : scope === "since-review" ? "since-review" : null;
  const at: Record<string, string> = { stream };
  if (scope === "turn" && turn) at.turn = turn;
  else if (archScope) at.scope = archScope;
  return {
    key: `${stream}:architecture:${at.turn ? `turn:${at.turn}` : at.scope ?? "stream"}`,
    mode: storedMode(),
    load: () => backend.call<ArchitectureView>("stream_architecture", at),
    code: backend.offers("stream_architecture_code") ? () => backend.call<CodeView>("stream_architecture_code", at) : undefined,
    inside: backend.offers("stream_architecture_inside") ? (module) => backend.call<ArchitectureView>("stream_architecture_inside", { ...at, module }) : undefined,
    file: backend.offers("stream_architecture_file") ? (path, before) => backend.call<string | null>("stream_architecture_file", { ...at, path, before }) : undefined,
    crap: backend.offers("stream_architecture_crap") ? (module) => backend.call<CrapView>("stream_architecture_crap", module ? { ...at, module } : at) : undefined,
    progress: backend.offers("architecture_progress") ? () => backend.call<ProgressRecord | null>("architecture_progress", {}) : undefined,
  };
}

// The diff panel's architecture; `changed` tells the files the panel holds,
// `showChange` shows one of them in the code, at a line (of the file before
// the change when `before`).
export function StreamArchitecture({ stream, scope, turn, changed, showChange }: {
  stream: string; scope: string; turn: string | null; changed: Set<string>; showChange: (path: string, line?: number, before?: boolean) => void;
}) {
  const app = useApp();
  const source = useMemo(() => ({ ...streamArchitectureSource(app.backend, stream, scope, turn), changed: (path: string) => changed.has(path), showChange }),
    [app.backend, stream, scope, turn, changed, showChange]);
  return <ArchitectureTab source={source} />;
}

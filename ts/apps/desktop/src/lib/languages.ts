// The words of the Languages dialog: section ids and headings, install
// button labels and which offer belongs to a language. Pure.

export interface ToolStatus { name: string; found: boolean; gives: string; file: boolean; how: string }
export interface LanguageSupport { name: string; modules?: number; sources: string[]; tools: ToolStatus[]; pack: string | null }
export interface PackOffer { language: string; version: string; file: string; size: number }

// "language-" and the name lower-cased, every run of non-letters one "-".
export function languageId(name: string): string {
  return "language-" + name.toLowerCase().replace(/[^\p{L}]+/gu, "-");
}

export function languageHeading(l: LanguageSupport): string {
  const n = l.modules ?? 0;
  if (!n) return `${l.name} · none here`;
  return `${l.name} · ${n} ${n === 1 ? "module" : "modules"} here`;
}

// The size in KiB, rounded up: 1025 bytes are 2 KB.
export function packKb(size: number): number {
  return Math.ceil(size / 1024);
}

export function installLabel(offer: PackOffer): string {
  return `Install pack ${offer.version} (${packKb(offer.size)} KB)`;
}

export function sourcesLine(sources: string[]): string {
  return `Classes, interfaces and what uses what, from the ${sources.map((s) => "." + s).join(", ")} files: built in.`;
}

export function offerFor(l: LanguageSupport, offers: PackOffer[]): PackOffer | null {
  return offers.find((o) => o.language === l.name) ?? null;
}

// The languages with modules, in order, and the rest.
export function splitLanguages(list: LanguageSupport[]): { here: LanguageSupport[]; other: LanguageSupport[] } {
  return { here: list.filter((l) => (l.modules ?? 0) > 0), other: list.filter((l) => !(l.modules ?? 0)) };
}

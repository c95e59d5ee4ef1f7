// The colour theme the user chose, kept in localStorage: "system" when none.
import { readKey } from "./storage";

export type Theme = "system" | "light" | "dark";

export function storedTheme(): Theme {
  const t = readKey("theme");
  return t === "light" || t === "dark" ? t : "system";
}

// The root's data-theme picks the colours; none follows the system.
export function markTheme(theme: Theme): void {
  const root = document.documentElement;
  if (theme === "system") root.removeAttribute("data-theme");
  else root.setAttribute("data-theme", theme);
}

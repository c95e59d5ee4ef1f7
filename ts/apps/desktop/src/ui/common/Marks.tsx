// The page's own marks, drawn as SVG in the text's colour: emoji and rare
// symbols show as empty boxes where no font has them.
import type { ReactNode } from "react";

function Mark({ label, children }: { label?: string; children: ReactNode }) {
  return (
    <svg className="mark" viewBox="0 0 16 16" width="1em" height="1em" fill="none" stroke="currentColor" strokeWidth="1.5"
      strokeLinecap="round" strokeLinejoin="round" role={label ? "img" : undefined} aria-label={label} aria-hidden={label ? undefined : true}>
      {children}
    </svg>
  );
}

// A speech bubble: comment threads.
export const CommentMark = ({ label }: { label?: string }) => (
  <Mark label={label}><path d="M2.5 3.5h11v7h-6l-3 2.5v-2.5h-2z" /></Mark>
);

// A padlock: kept off the team server.
export const LockMark = ({ label }: { label?: string }) => (
  <Mark label={label}><rect x="3.5" y="7" width="9" height="6.5" rx="1" /><path d="M5.5 7V5a2.5 2.5 0 0 1 5 0v2" /></Mark>
);

// An i in a circle: more in the tooltip.
export const InfoMark = ({ label }: { label?: string }) => (
  <Mark label={label}><circle cx="8" cy="8" r="6" /><path d="M8 7.5v3.5" /><circle cx="8" cy="5" r=".5" fill="currentColor" /></Mark>
);

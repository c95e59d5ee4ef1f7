// The maker's pages the page links to: settings of the build
// (VITE_CORVANE_DOWNLOAD_PAGE and VITE_CORVANE_FEEDBACK_SITE when it is built).

export const DOWNLOAD_PAGE: string = import.meta.env.VITE_CORVANE_DOWNLOAD_PAGE || "https://corvane.app/download";
export const FEEDBACK_SITE: string = import.meta.env.VITE_CORVANE_FEEDBACK_SITE || "https://feedback.corvane.app";

// The site's host, as the menu names it.
export const hostOf = (url: string): string => {
  try { return new URL(url).host; } catch { return url; }
};

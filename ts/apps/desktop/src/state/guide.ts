// Whether the user guide fills the main area: one flag the sidebar's "?"
// button flips and the main area reads, kept apart from the app state.
import { pageFlag } from "./flag";

const guide = pageFlag();

export const setGuideShown = guide.set;
export const toggleGuide = guide.toggle;
export const useGuideShown = guide.use;

// Whether the team streams view fills the main area (under the guide while
// that is shown); opening a stream closes it.
import { pageFlag } from "./flag";

const team = pageFlag();

export const setTeamShown = team.set;
export const useTeamShown = team.use;

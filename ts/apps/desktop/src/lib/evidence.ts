// What a stream's own record says about a change, gathered without asking
// anyone: which turn or hand edit made a file, which of the agent's edits
// made a hunk, which step brought a line, what was said or thought around
// the edit, what earlier steps proposed, and facts that follow from the diff
// alone. Pure: the why-cards show it and the explanation question sends it.
// Its parts are in evidence/.
export * from "./evidence/records";
export * from "./evidence/turns";
export * from "./evidence/lines";
export * from "./evidence/sentences";
export * from "./evidence/plan";
export * from "./evidence/traces";
export * from "./evidence/facts";

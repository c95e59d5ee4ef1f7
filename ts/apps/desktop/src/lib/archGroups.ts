// What an architecture drawing draws at one place: levels over the lines,
// the Tests and Diff filters, modules folded into groups (by repository,
// folder, shared name prefix or shared main dependency) so that a drawing
// stays readable, a group opened into its members, a module's inside
// grouped by folders and files, lines merged between folded cards with
// their coupling, and names made unique. Pure; reads only the view.
// Its parts are in archGroups/.
export * from "./archGroups/shapes";
export * from "./archGroups/levels";
export * from "./archGroups/groupKeys";
export * from "./archGroups/build";
export * from "./archGroups/inside";
export * from "./archGroups/names";

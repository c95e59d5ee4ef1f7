// The context map's logic: the tree of frames over the folded overview (a
// group's members, an opened module's folders, files and types), the frame
// the place stands at, the lines of that frame (inner between its cards,
// outer to the places beyond it, fan from a card to a place beyond), the
// beside cards in their two columns and the sizes of the frame and its
// cards. Frames are made as they are reached. Pure.
// Its parts are in archMap/.
export * from "./archMap/frames";
export * from "./archMap/lines";
export * from "./archMap/beside";
export * from "./archMap/sizes";

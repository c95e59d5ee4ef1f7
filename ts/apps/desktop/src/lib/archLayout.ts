// The geometry of the layers drawings: cards in one band per level (the
// highest at the top, so every line points down), ordered within a level by
// their neighbours, cut into rows; lines routed as horizontal and vertical
// pieces that keep off the cards, spread apart by kind and joined into
// bundles where lines of one kind run together; paths with rounded corners.
// Pure; drawing units are pixels at zoom 1. Its parts are in archLayout/.
export * from "./archLayout/cards";
export * from "./archLayout/tracks";
export * from "./archLayout/routes";
export * from "./archLayout/looks";
export * from "./archLayout/labels";

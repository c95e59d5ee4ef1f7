// Why a change was made, asked from the diff view: the "?" of a line and the
// "why" of a hunk open their cards, the file's made-by button the made card.
// Each card shows at once what the stream's own record says (the turn or
// edit that made it, the traces, the facts of the diff), and the stream's
// agent's explanation, asked on demand and kept as an annotation for every
// later reader.
// Its parts are in why/.
export * from "./why/book";
export * from "./why/question";
export * from "./why/cardParts";
export * from "./why/LineCard";
export * from "./why/HunkCard";
export * from "./why/MadeCard";
import "./why.css";

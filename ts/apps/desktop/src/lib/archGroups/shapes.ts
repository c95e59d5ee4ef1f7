// What an architecture drawing draws at one place: its nodes (modules, or
// groups of them), the lines between them and a level of both; and when a
// level folds into groups.
import type { Change, ModuleView } from "../architecture";

export const FOLD_OVER = 60;
export const NEIGHBOURS_OVER = 10;
export const INSIDE_FOLD_OVER = 16;

export interface GroupInfo {
  path: string; size: number; touched: number; added: number; noun: "type" | "module";
  place: "names" | "uses" | "repository" | "file" | "folder"; loose?: number; looseChanged?: boolean;
}
export interface Node extends ModuleView { group?: GroupInfo; outside?: boolean; members?: string[] }
export interface Link {
  from: string; to: string; kind?: string; via?: string; change: Change; added?: number; removed?: number;
  cycle: boolean; unstable: boolean; count: number;
}
export interface Level { nodes: Node[]; links: Link[]; cardOf: Map<string, string>; folded: boolean }

export type * from "./json";
export type * from "./host";
export type * from "./routing";
export type * from "./tools";
export type * from "./chat";

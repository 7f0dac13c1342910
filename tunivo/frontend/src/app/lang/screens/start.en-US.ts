import type zh from "./start.zh-CN";

// English texts of the start screens: the same ids as the Chinese ones.
const en: Record<keyof typeof zh, string> = {
};

export default en;

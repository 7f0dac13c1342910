import type zh from "./params.zh-CN";

// English texts of the params screens: the same ids as the Chinese ones.
const en: Record<keyof typeof zh, string> = {
};

export default en;

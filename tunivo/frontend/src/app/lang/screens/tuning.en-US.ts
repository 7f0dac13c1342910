import type zh from "./tuning.zh-CN";

// English texts of the tuning screens: the same ids as the Chinese ones.
const en: Record<keyof typeof zh, string> = {
};

export default en;

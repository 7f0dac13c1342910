import type zh from "./update.zh-CN";

// English texts of the update screens: the same ids as the Chinese ones.
const en: Record<keyof typeof zh, string> = {
};

export default en;

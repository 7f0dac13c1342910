import type zh from "./faults.zh-CN";

// English texts of the faults screens: the same ids as the Chinese ones.
const en: Record<keyof typeof zh, string> = {
};

export default en;

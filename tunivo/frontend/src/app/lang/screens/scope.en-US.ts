import type zh from "./scope.zh-CN";

// English texts of the scope screens: the same ids as the Chinese ones.
const en: Record<keyof typeof zh, string> = {
};

export default en;

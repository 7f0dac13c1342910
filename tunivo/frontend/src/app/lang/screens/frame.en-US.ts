import type zh from "./frame.zh-CN";

// English texts of the frame screens: the same ids as the Chinese ones.
const en: Record<keyof typeof zh, string> = {
};

export default en;

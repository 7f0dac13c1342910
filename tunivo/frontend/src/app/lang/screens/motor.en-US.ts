import type zh from "./motor.zh-CN";

// English texts of the motor screens: the same ids as the Chinese ones.
const en: Record<keyof typeof zh, string> = {
};

export default en;

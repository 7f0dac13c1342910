// Chinese texts of the motor screens.
const zh = {
} as const;

export default zh;

// Chinese texts of the tuning screens.
const zh = {
} as const;

export default zh;

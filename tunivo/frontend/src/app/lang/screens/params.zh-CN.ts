// Chinese texts of the params screens.
const zh = {
} as const;

export default zh;

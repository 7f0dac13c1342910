// Chinese texts of the start screens.
const zh = {
} as const;

export default zh;

// Chinese texts of the scope screens.
const zh = {
} as const;

export default zh;

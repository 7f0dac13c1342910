// Chinese texts of the update screens.
const zh = {
} as const;

export default zh;

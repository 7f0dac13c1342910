// Chinese texts of the faults screens.
const zh = {
} as const;

export default zh;

// Chinese texts of the frame screens.
const zh = {
} as const;

export default zh;

export const fixture = "script";

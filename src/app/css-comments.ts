// The build drops the stylesheet's comments (vite.config.ts): they are for whoever reads its
// source, and the embedded script carries the rules alone. A plain pattern does it, which holds
// while no quoted text in the stylesheet holds a comment's marks (its test says so).

/** `text` without its CSS comments, each with the line break right after it. */
export function dropCssComments(text: string): string {
  return text.replace(/\/\*[\s\S]*?\*\/\n?/g, "");
}

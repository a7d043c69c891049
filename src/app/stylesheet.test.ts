// @vitest-environment jsdom
// The stylesheet as the build embeds it, without its comments, reads as the same rules.
import { expect, test } from "vitest";
import { dropCssComments } from "./css-comments";
import { appStylesheet } from "./stylesheet";

const rules = (css: string) => {
  const style = document.createElement("style");
  style.textContent = css;
  document.head.append(style);
  const texts = [...style.sheet!.cssRules].map((r) => r.cssText);
  style.remove();
  return texts;
};

test("without its comments the stylesheet holds the same rules, and no comment mark is left", () => {
  const embedded = dropCssComments(appStylesheet);
  expect(embedded).not.toMatch(/\/\*|\*\//);
  expect(embedded.length).toBeLessThan(appStylesheet.length);
  const kept = rules(embedded);
  expect(kept.length).toBeGreaterThan(50);
  expect(kept).toEqual(rules(appStylesheet));
});

test.each([
  [
    "a comment with its line break",
    "a { color: red; }\n/* why */\nb { color: blue; }",
    "a { color: red; }\nb { color: blue; }",
  ],
  ["comments over several lines, and two on one line", "/*\n one\n two\n*/a{}/* x */b{}/* y */", "a{}b{}"],
  ["text without comments", 'a::after { content: ""; }', 'a::after { content: ""; }'],
])("%s", (_what, text, expected) => {
  expect(dropCssComments(text)).toBe(expected);
});

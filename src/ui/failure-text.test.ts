import { describe, expect, test } from "vitest";
import { errorText } from "./failure-text";

// A value that throws as soon as anything turns it into text.
const refusesText = { toString: 1, valueOf: 1 };
// An object whose message can't even be read.
const throwingMessage = Object.defineProperty({}, "message", {
  get() {
    throw new Error("no");
  },
});

describe("errorText", () => {
  test.each<[string, unknown, string]>([
    ["an error", new TypeError("x is not a function"), "x is not a function"],
    ["an error without a message", new RangeError(""), "RangeError"],
    ["a thrown text", "boom", "boom"],
    ["a thrown object that refuses to become text", refusesText, "unknown error"],
    ["null", null, "unknown error"],
  ])("errorText of %s", (_name, error, expected) => {
    expect(errorText(error)).toBe(expected);
  });

  // The views pass their own line for a failure that says nothing.
  test.each<[string, unknown, string]>([
    ["an error with a message", new Error("Server said no"), "Server said no"],
    ["a failed result", { ok: false, message: "Account not found" }, "Account not found"],
    ["a bare error without a message", new Error(""), "Request failed"],
    ["an empty text", "", "Request failed"],
    ["a result with an empty message", { ok: false, message: "" }, "Request failed"],
    ["a message that is no text", { message: 42 }, "Request failed"],
    ["a message that throws when read", throwingMessage, "Request failed"],
    ["undefined", undefined, "Request failed"],
    ["a number", 7, "Request failed"],
  ])("with a fallback: %s", (_name, thrown, expected) => {
    expect(errorText(thrown, "Request failed")).toBe(expected);
  });
});

import { describe, expect, test } from "vitest";
import { uuidv7 } from "./id-generator";

const fill = (byte: number) => (n: number) => new Uint8Array(n).fill(byte);

describe("uuidv7", () => {
  test.each([
    { time: 0, bytes: 0x00, id: "00000000-0000-7000-8000-000000000000" },
    { time: 1_700_000_000_000, bytes: 0xff, id: "018bcfe5-6800-7fff-bfff-ffffffffffff" },
    // beyond 32 bits every time byte must still be right (2**40 + 2**32 + 1)
    { time: 2 ** 40 + 2 ** 32 + 1, bytes: 0x00, id: "01010000-0001-7000-8000-000000000000" },
    // the largest 48-bit time
    { time: 2 ** 48 - 1, bytes: 0x00, id: "ffffffff-ffff-7000-8000-000000000000" },
    // only the low 48 bits of a larger time
    { time: 2 ** 48 + 5, bytes: 0x00, id: "00000000-0005-7000-8000-000000000000" },
  ])("time $time with bytes $bytes gives $id", ({ time, bytes, id }) => {
    expect(uuidv7(time, fill(bytes))).toBe(id);
  });

  test("today's clock lands in the time bytes, most significant first", () => {
    const now = Date.UTC(2026, 11, 21, 22, 30, 0, 123);
    const id = uuidv7(now, fill(0));
    expect(parseInt(id.replace(/-/g, "").slice(0, 12), 16)).toBe(now);
  });

  test("default arguments give well-formed, distinct, time-ordered ids", () => {
    const ids = Array.from({ length: 200 }, () => uuidv7());
    for (const id of ids) {
      expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
      expect(id[14]).toBe("7");
      expect("89ab").toContain(id[19]);
    }
    expect(new Set(ids).size).toBe(ids.length);
    const earlier = uuidv7(Date.now() - 5000);
    expect(earlier < uuidv7()).toBe(true);
  });

  test("the random bytes pass through except the version and variant bits", () => {
    const bytes = Uint8Array.from({ length: 16 }, (_, i) => i * 17);
    const hex = uuidv7(0, () => bytes.slice()).replace(/-/g, "");
    expect(hex.slice(12, 14)).toBe(((bytes[6] & 0x0f) | 0x70).toString(16));
    expect(hex.slice(16, 18)).toBe(((bytes[8] & 0x3f) | 0x80).toString(16));
    expect(hex.slice(18)).toBe(Array.from(bytes.slice(9), (b) => b.toString(16).padStart(2, "0")).join(""));
  });

  test.each([
    ["a short random source", () => uuidv7(0, () => new Uint8Array(8))],
    ["a negative time", () => uuidv7(-1, fill(0))],
    ["a time that is no number", () => uuidv7(Number.NaN, fill(0))],
  ])("%s is refused with a clear error", (_, make) => {
    expect(make).toThrow(/uuidv7/);
  });
});

// The one piece of state of a quick-add parse: the normalised line on which
// each step claims (consumes) or hides (protects) the spans it recognises.
// Offsets are UTF-16 code units of that line.

export interface ParseToken {
  kind: string;
  text: string;
  start: number;
  /** Exclusive. */
  end: number;
}

export class TokenTape {
  readonly src: string;
  readonly consumed: Uint8Array;
  readonly protectedMask: Uint8Array;
  readonly tokens: ParseToken[] = [];
  private cachedView: string | null = null;

  constructor(src: string) {
    this.src = src;
    this.consumed = new Uint8Array(src.length);
    this.protectedMask = new Uint8Array(src.length);
  }

  /** The line with every consumed or protected position blanked; same length as `src`. */
  view(): string {
    if (this.cachedView === null)
      this.cachedView = this.blanked((i) => this.consumed[i] === 1 || this.protectedMask[i] === 1);
    return this.cachedView;
  }

  free(start: number, end: number): boolean {
    for (let i = Math.max(0, start); i < end && i < this.src.length; i++) {
      if (this.consumed[i] === 1 || this.protectedMask[i] === 1) return false;
    }
    return true;
  }

  consume(kind: string, start: number, end: number): void {
    this.consumed.fill(1, start, end);
    this.cachedView = null;
    this.tokens.push({ kind, text: this.src.slice(start, end), start, end });
  }

  protect(start: number, end: number): void {
    this.protectedMask.fill(1, start, end);
    this.cachedView = null;
  }

  /** What remains of the line once the consumed spans are gone, tidied; protected text stays. */
  title(): string {
    return this.blanked((i) => this.consumed[i] === 1)
      .replace(/\s+/g, " ")
      .replace(/\s+([,.;:!?])/g, "$1")
      .trim()
      .replace(/^[\s,;:\-–—]+|[\s,;:\-–—]+$/g, "")
      .trim();
  }

  private blanked(hidden: (i: number) => boolean): string {
    const { src } = this;
    let out = "";
    let runStart = 0;
    for (let i = 0; i < src.length; i++) {
      if (!hidden(i)) continue;
      let j = i;
      while (j < src.length && hidden(j)) j++;
      out += src.slice(runStart, i) + " ".repeat(j - i);
      runStart = j;
      i = j - 1;
    }
    return out + src.slice(runStart);
  }
}

/**
 * The first match of `pattern` (which carries the flag g) on a fresh view that
 * is not blank and whose span is free. After a rejected match the scan resumes
 * at its end, so a match starting inside a rejected one is never found.
 */
export function findFreeMatch(tape: TokenTape, pattern: RegExp): RegExpExecArray | null {
  const view = tape.view();
  pattern.lastIndex = 0;
  for (;;) {
    const match = pattern.exec(view);
    if (match === null) return null;
    const text = match[0];
    if (text.trim() !== "" && tape.free(match.index, match.index + text.length)) return match;
    if (text.length === 0) pattern.lastIndex = match.index + 1;
  }
}

/**
 * Where a connector word standing right before `position` begins, or `position`
 * itself; `alternatives` is a "|"-separated list of connector words or phrases.
 * Of connectors that end there, the one that begins earliest wins.
 */
export function connectorStart(tape: TokenTape, position: number, alternatives: string): number {
  const before = tape.view().slice(0, position);
  const match = connectorPattern(alternatives).exec(before);
  return match === null ? position : position - match[1].length;
}

const CONNECTOR_PATTERNS = new Map<string, RegExp>();

function connectorPattern(alternatives: string): RegExp {
  let pattern = CONNECTOR_PATTERNS.get(alternatives);
  if (pattern === undefined) {
    pattern = new RegExp("(?:^|\\s)((?:" + alternatives + ")\\s+)$", "i");
    CONNECTOR_PATTERNS.set(alternatives, pattern);
  }
  return pattern;
}

// The one date-library instance of both grammars: chrono's casual English
// configuration, month before day, with one repair. Two of its parsers ("3 days
// ago", "2 hours later") read a list of up to eleven amounts joined by
// "\s{0,5},?(?:\s*and)?\s{0,5}", and a plain run of blanks fits that joiner in
// several ways (either blank group may take it). When the list is not followed
// by the closing word, every way is tried for every amount before the pattern
// gives up: 30 ms for a 1,000-character line of "1d 1d 1d …", and seconds for
// ten amounts joined by five blanks. The joiner below matches the same texts,
// each in one way only, so these parsers find the same phrases without the
// hopeless retries.
import { casual, type Chrono, type Parser, type ParsingContext } from "chrono-node";

const JOINER = "\\s{0,5},?(?:\\s*and)?\\s{0,5}";
// With a comma, then with "and" alone, then blanks alone (up to the 5 + 5 of the original).
const ONE_WAY_JOINER = "(?:\\s{0,5},(?:\\s*and)?\\s{0,5}|\\s*and\\s{0,5}|\\s{0,10})";
// The closing words of the two parsers, as the version we pin writes them; a
// pattern of any other shape is left as it is (correct, only slower).
const CLOSING_TAILS = [
  "\\s{0,5}(?:ago|before|earlier)(?=\\W|$)",
  "\\s{0,5}(?:later|after|from now|henceforth|forward|out)(?=(?:\\W|$))",
];

function oneWay(pattern: RegExp): RegExp | null {
  const { source, flags } = pattern;
  if (!source.includes(JOINER) || !CLOSING_TAILS.some((tail) => source.endsWith(tail))) return null;
  return new RegExp(source.split(JOINER).join(ONE_WAY_JOINER), flags);
}

function repaired(parser: Parser, probe: ParsingContext): Parser {
  let first: RegExp | null;
  try {
    first = oneWay(parser.pattern(probe));
  } catch {
    return parser;
  }
  if (first === null) return parser;
  // A parser may hand out another pattern for other options; each is rewritten once.
  const rewritten = new Map<RegExp, RegExp>();
  return {
    pattern(context) {
      const pattern = parser.pattern(context);
      let result = rewritten.get(pattern);
      if (result === undefined) {
        result = oneWay(pattern) ?? pattern;
        rewritten.set(pattern, result);
      }
      return result;
    },
    extract: (context, match) => parser.extract(context, match),
  };
}

function repairedCasual(): Chrono {
  const library = casual.clone();
  // Only lets the patterns be read; the grammars always parse with forward dates.
  const probe = { option: { forwardDate: true } } as ParsingContext;
  library.parsers = library.parsers.map((parser) => repaired(parser, probe));
  return library;
}

export const dateLibrary: Chrono = repairedCasual();

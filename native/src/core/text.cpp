/*
 * Locale-independent text helpers that work on bytes: UTF-8 repair, splitting, percent-decoding
 * and lower-casing. Each takes its input as a view or a single character and keeps no state.
 * hex_value serves both the digit test and the decoder; its -1 for other characters must be ruled
 * out before the value is used in arithmetic.
 */
#include "core/text.h"

namespace rizori {

namespace {
constexpr std::string_view k_replacement = "\xEF\xBF\xBD";

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

std::string sanitize_utf8(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    size_t i = 0;
    const size_t n = in.size();
    while (i < n) {
        const auto b = static_cast<unsigned char>(in[i]);
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        int need = 0;
        // These bounds apply to the second byte alone. The narrower ones below refuse overlong
        // forms (E0, F0), surrogates (ED) and values above U+10FFFF (F4); after one accepted byte
        // the full range is restored.
        unsigned char lo = 0x80;
        unsigned char hi = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            need = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            need = 2;
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;  // no surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            need = 3;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        } else {
            out.append(k_replacement);
            ++i;
            continue;
        }
        size_t j = i + 1;
        int got = 0;
        while (got < need && j < n) {
            const auto c = static_cast<unsigned char>(in[j]);
            if (c < lo || c > hi) break;
            lo = 0x80;
            hi = 0xBF;
            ++j;
            ++got;
        }
        if (got == need) {
            out.append(in.substr(i, j - i));
        } else {
            // The offending byte is not consumed. For E2 82 41 the loop stops at 41 with one of
            // two bytes read, writes one replacement, and 41 is then read afresh as "A".
            out.append(k_replacement);
        }
        i = j;
    }
    return out;
}

std::vector<std::string> split_all(std::string_view text, char separator) {
    std::vector<std::string> pieces;
    size_t start = 0;
    while (true) {
        const size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            pieces.emplace_back(text.substr(start));
            return pieces;
        }
        pieces.emplace_back(text.substr(start, at - start));
        // When the separator is the last character, start equals the text's size and the next
        // round adds an empty piece: "a+" gives "a" and "".
        start = at + 1;
    }
}

bool is_ascii_hex(char c) { return hex_value(c) >= 0; }

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // The bounds test comes first, so a cut-off escape such as "%4" is copied as it is. "%41"
        // gives 4 * 16 + 1 = 65, "A". Output is not scanned again: "%2541" becomes "%41".
        if (text[i] == '%' && i + 2 < text.size() && is_ascii_hex(text[i + 1]) &&
            is_ascii_hex(text[i + 2])) {
            out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace rizori

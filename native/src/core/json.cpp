/*
 * Turns JSON text into Json values and back. Parsing is a recursive descent over one text view and
 * one shared position: each step starts where the last one stopped, and a failure at any level
 * comes back as nullopt through its callers, so no partial value gets out. Writing walks the value
 * recursively and appends to a single output string. Strings pass through sanitize_utf8 in both
 * directions, and object members are written in the map's key order, not the order they were read
 * in.
 */
#include "core/json.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "core/text.h"

namespace rizori {

namespace {

// Counted from 0 at the outermost value, so a value at depth 64 still parses and one at depth 65
// is refused.
constexpr int k_max_depth = 64;

// Writes a code point as one to four bytes; U+20AC, for example, takes the three-byte branch and
// gives E2 82 AC. Nothing here checks for surrogates or values above U+10FFFF, so the caller must
// keep them out, as parse_string does.
void append_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

void dump_string(std::string& out, const std::string& text) {
    out.push_back('"');
    for (char ch : sanitize_utf8(text)) {
        // Where char is signed, bytes from 0x80 up would be negative and pass the c < 0x20 test
        // below, turning parts of multi-byte characters into escapes.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out.push_back(ch);
                }
        }
    }
    out.push_back('"');
}

class Parser {
  public:
    explicit Parser(std::string_view text) : m_text(text) {}

    // Blanks may follow the value but nothing else may, so "1 2" is refused although its first
    // value parses.
    std::optional<Json> document() {
        std::optional<Json> value = parse_value(0);
        skip_blanks();
        if (!value || m_pos != m_text.size()) return std::nullopt;
        return value;
    }

  private:
    std::string_view m_text;
    size_t m_pos = 0;

    void skip_blanks() {
        while (m_pos < m_text.size() && (m_text[m_pos] == ' ' || m_text[m_pos] == '\t' ||
                                         m_text[m_pos] == '\n' || m_text[m_pos] == '\r'))
            ++m_pos;
    }
    bool take(char c) {
        if (m_pos < m_text.size() && m_text[m_pos] == c) {
            ++m_pos;
            return true;
        }
        return false;
    }
    // The position moves only on a full match, so a failed try leaves it in place for the next
    // alternative. What follows the word is not looked at: in "truex" the word matches, and the
    // caller then fails on the x.
    bool take_word(std::string_view word) {
        if (m_text.substr(m_pos, word.size()) != word) return false;
        m_pos += word.size();
        return true;
    }

    std::optional<Json> parse_value(int depth) {
        if (depth > k_max_depth) return std::nullopt;
        skip_blanks();
        if (m_pos >= m_text.size()) return std::nullopt;
        const char c = m_text[m_pos];
        if (c == '{') return parse_object(depth);
        if (c == '[') return parse_array(depth);
        if (c == '"') {
            std::optional<std::string> s = parse_string();
            if (!s) return std::nullopt;
            return Json(std::move(*s));
        }
        if (take_word("true")) return Json(true);
        if (take_word("false")) return Json(false);
        if (take_word("null")) return Json(nullptr);
        // Whatever is left must be a number; parse_number refuses a character that cannot start
        // one, such as the bracket in "[1,]".
        return parse_number();
    }

    // Walks the JSON number grammar by hand first, because from_chars also accepts forms that JSON
    // forbids, such as "01" and "1.". Only the span that was walked is then converted, independent
    // of the locale.
    std::optional<Json> parse_number() {
        const size_t start = m_pos;
        take('-');
        // A leading zero ends the integer part: in "01" the number stops after the 0, and the 1
        // left over makes the caller fail.
        if (take('0')) {
        } else if (m_pos < m_text.size() && m_text[m_pos] >= '1' && m_text[m_pos] <= '9') {
            while (m_pos < m_text.size() && std::isdigit(static_cast<unsigned char>(m_text[m_pos])))
                ++m_pos;
        } else {
            return std::nullopt;
        }
        if (take('.')) {
            if (!digits()) return std::nullopt;
        }
        if (take('e') || take('E')) {
            if (!take('+')) take('-');
            if (!digits()) return std::nullopt;
        }
        double value = 0;
        const char* first = m_text.data() + start;
        const char* last = m_text.data() + m_pos;
        const auto [ptr, ec] = std::from_chars(first, last, value);
        if (ptr != last || (ec != std::errc() && ec != std::errc::result_out_of_range))
            return std::nullopt;
        if (!std::isfinite(value)) return std::nullopt;
        return Json(value);
    }
    // Skips a run of digits and tells whether there was at least one, which is how "1." and "2e"
    // get refused.
    bool digits() {
        const size_t start = m_pos;
        while (m_pos < m_text.size() && std::isdigit(static_cast<unsigned char>(m_text[m_pos])))
            ++m_pos;
        return m_pos > start;
    }

    // Reads four hex digits, highest first. On a bad digit the position has already moved, so a
    // caller that wants to carry on must restore it.
    std::optional<uint32_t> hex4() {
        if (m_pos + 4 > m_text.size()) return std::nullopt;
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = m_text[m_pos++];
            v <<= 4;
            if (c >= '0' && c <= '9')
                v |= static_cast<uint32_t>(c - '0');
            else if (c >= 'a' && c <= 'f')
                v |= static_cast<uint32_t>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                v |= static_cast<uint32_t>(c - 'A' + 10);
            else
                return std::nullopt;
        }
        return v;
    }

    // Expects the position on the opening quote and leaves it just past the closing one.
    std::optional<std::string> parse_string() {
        ++m_pos;  // opening quote
        std::string raw;
        while (true) {
            if (m_pos >= m_text.size()) return std::nullopt;
            const char c = m_text[m_pos++];
            if (c == '"') break;
            // JSON allows control characters only as escapes, so a literal line break inside a
            // string fails the parse.
            if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
            if (c != '\\') {
                raw.push_back(c);
                continue;
            }
            if (m_pos >= m_text.size()) return std::nullopt;
            const char e = m_text[m_pos++];
            switch (e) {
                case '"':
                    raw.push_back('"');
                    break;
                case '\\':
                    raw.push_back('\\');
                    break;
                case '/':
                    raw.push_back('/');
                    break;
                case 'b':
                    raw.push_back('\b');
                    break;
                case 'f':
                    raw.push_back('\f');
                    break;
                case 'n':
                    raw.push_back('\n');
                    break;
                case 'r':
                    raw.push_back('\r');
                    break;
                case 't':
                    raw.push_back('\t');
                    break;
                case 'u': {
                    std::optional<uint32_t> cp = hex4();
                    if (!cp) return std::nullopt;
                    if (*cp >= 0xD800 && *cp <= 0xDBFF && m_text.substr(m_pos, 2) == "\\u") {
                        const size_t save = m_pos;
                        m_pos += 2;
                        std::optional<uint32_t> low = hex4();
                        if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
                            *cp = 0x10000 + ((*cp - 0xD800) << 10) + (*low - 0xDC00);
                        } else {
                            m_pos = save;
                        }
                    }
                    if (*cp >= 0xD800 && *cp <= 0xDFFF) *cp = 0xFFFD;  // lone surrogate
                    append_utf8(raw, *cp);
                    break;
                }
                default:
                    return std::nullopt;
            }
        }
        // Unescaped bytes were copied one at a time without a check, so the encoding can only be
        // judged on the finished string.
        return sanitize_utf8(raw);
    }

    std::optional<Json> parse_array(int depth) {
        ++m_pos;
        Json::Array items;
        skip_blanks();
        // The empty array is settled before the loop, which demands a value after each comma.
        if (take(']')) return Json(std::move(items));
        while (true) {
            std::optional<Json> item = parse_value(depth + 1);
            if (!item) return std::nullopt;
            items.push_back(std::move(*item));
            skip_blanks();
            if (take(']')) return Json(std::move(items));
            if (!take(',')) return std::nullopt;
        }
    }

    std::optional<Json> parse_object(int depth) {
        ++m_pos;
        Json::Object members;
        skip_blanks();
        if (take('}')) return Json(std::move(members));
        while (true) {
            skip_blanks();
            if (m_pos >= m_text.size() || m_text[m_pos] != '"') return std::nullopt;
            std::optional<std::string> key = parse_string();
            if (!key) return std::nullopt;
            skip_blanks();
            if (!take(':')) return std::nullopt;
            std::optional<Json> value = parse_value(depth + 1);
            if (!value) return std::nullopt;
            // With a repeated key the last value wins: {"a":1,"a":2} leaves a as 2.
            members.insert_or_assign(std::move(*key), std::move(*value));
            skip_blanks();
            if (take('}')) return Json(std::move(members));
            if (!take(',')) return std::nullopt;
        }
    }
};

void dump_into(std::string& out, const Json& value) {
    if (value.is_null()) {
        out += "null";
    } else if (const bool* b = value.as_bool()) {
        out += *b ? "true" : "false";
    } else if (const double* d = value.as_number()) {
        char buf[32];
        const double rounded = std::nearbyint(*d);
        // Whole numbers below 2^53 in size are written without exponent or fraction, so 3.0 comes
        // out as 3.
        if (rounded == *d && std::fabs(*d) < 9.007199254740992e15) {
            std::snprintf(buf, sizeof buf, "%.0f", *d);
            out += buf;
        } else {
            // Not printf: under a locale with a decimal comma it would write broken JSON.
            const auto written =
                std::to_chars(buf, buf + sizeof buf, *d, std::chars_format::general, 17);
            // 17 significant digits let a double read back unchanged, though 0.1 is written as
            // 0.10000000000000001. to_chars adds no NUL, so the end comes from written.ptr.
            out.append(buf, written.ptr);
        }
    } else if (const std::string* s = value.as_string()) {
        dump_string(out, *s);
    } else if (const Json::Array* a = value.as_array()) {
        out.push_back('[');
        for (size_t i = 0; i < a->size(); ++i) {
            if (i) out.push_back(',');
            dump_into(out, (*a)[i]);
        }
        out.push_back(']');
    } else if (const Json::Object* o = value.as_object()) {
        out.push_back('{');
        bool first = true;
        for (const auto& [key, member] : *o) {
            if (!first) out.push_back(',');
            first = false;
            dump_string(out, key);
            out.push_back(':');
            dump_into(out, member);
        }
        out.push_back('}');
    }
}

}  // namespace

const Json* Json::find(std::string_view key) const {
    const Object* object = as_object();
    if (!object) return nullptr;
    // The map's default ordering compares only std::string keys, hence the copy. The pointer given
    // back points into this object and lasts no longer than the member does.
    const auto it = object->find(std::string(key));
    return it == object->end() ? nullptr : &it->second;
}

std::string Json::dump() const {
    std::string out;
    dump_into(out, *this);
    return out;
}

std::optional<Json> Json::parse(std::string_view text) { return Parser(text).document(); }

}  // namespace rizori

/*
 * Parses an absolute URL of a non-special scheme into a Url and writes it back as text. parse_url
 * cleans the input, reads the scheme, cuts off the fragment and then the query, and hands the rest
 * to parse_authority and parse_path or keeps it as an opaque path. Text components are
 * percent-encoded as they are stored, so serialize only has to join them. Escapes already in the
 * input are neither decoded nor encoded again. Refused input gives nullopt, without a reason.
 */
#include "core/url.h"

#include <array>

#include "core/text.h"

namespace rizori {

namespace {

enum class EncodeSet { c0_control, fragment, query, path, userinfo };

bool in_set(unsigned char c, EncodeSet set) {
    // Control and non-ASCII bytes are encoded in every set, so the switch only decides about
    // printable ASCII. "%" is in none of the sets, which keeps an existing "%41" from turning into
    // "%2541".
    if (c < 0x20 || c > 0x7E) return true;
    auto any_of = [c](std::string_view chars) {
        return chars.find(static_cast<char>(c)) != std::string_view::npos;
    };
    switch (set) {
        case EncodeSet::c0_control:
            return false;
        case EncodeSet::fragment:
            return any_of(" \"<>`");
        case EncodeSet::query:
            return any_of(" \"#<>");
        case EncodeSet::path:
            return any_of(" \"#<>?^`{}");
        case EncodeSet::userinfo:
            return any_of(" \"#<>?^`{}/:;=@[\\]|");
    }
    return false;
}

void append_encoded(std::string& out, std::string_view text, EncodeSet set) {
    static constexpr char k_hex[] = "0123456789ABCDEF";
    // Works byte by byte, so a multi-byte character gives one escape per byte: "é" (C3 A9) becomes
    // "%C3%A9".
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (in_set(c, set)) {
            out.push_back('%');
            out.push_back(k_hex[c >> 4]);
            out.push_back(k_hex[c & 0xF]);
        } else {
            out.push_back(ch);
        }
    }
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Segments are compared before any decoding, so the escaped spellings of a dot have to be
// recognised here too.
bool is_single_dot(std::string_view s) { return s == "." || ascii_lower(s) == "%2e"; }
bool is_double_dot(std::string_view s) {
    const std::string l = ascii_lower(s);
    return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

bool is_forbidden_host_char(char c) {
    // The length is given because the list begins with a NUL, at which a plain literal would end.
    // It must change with the list.
    constexpr std::string_view k_forbidden{"\0\t\n\r #/:<>?@[\\]^|", 17};
    return k_forbidden.find(c) != std::string_view::npos;
}

// Path segments of a hierarchical path, already without the leading "/".
void parse_path(std::string_view text, std::vector<std::string>& path) {
    size_t start = 0;
    while (true) {
        const size_t slash = text.find('/', start);
        const bool at_end = slash == std::string_view::npos;
        const std::string_view raw =
            text.substr(start, at_end ? std::string_view::npos : slash - start);
        if (is_double_dot(raw)) {
            // A ".." with nothing left to remove is dropped, so a path cannot climb above its
            // root.
            if (!path.empty()) path.pop_back();
            // A dot segment at the end leaves an empty last segment, which keeps the trailing
            // slash: "a/b/.." becomes "a" and "", written as "/a/".
            if (at_end) path.emplace_back();
        } else if (is_single_dot(raw)) {
            if (at_end) path.emplace_back();
        } else {
            std::string segment;
            append_encoded(segment, raw, EncodeSet::path);
            // Empty segments are kept: "a//b" gives "a", "" and "b".
            path.push_back(std::move(segment));
        }
        if (at_end) return;
        start = slash + 1;
    }
}

int hex_digit(char c) {
    if (is_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The eight pieces of a bracketed host, read the way a browser reads them ("::" once, an
// IPv4 tail in the last two pieces).
std::optional<std::array<uint16_t, 8>> parse_ipv6(std::string_view in) {
    std::array<uint16_t, 8> address{};
    size_t piece = 0;
    // Index of the first piece after "::". The gap itself counts as one piece, so an address with
    // "::" can write at most seven others.
    std::optional<size_t> compress;
    size_t i = 0;
    // Reading past the end gives a NUL, which matches none of the characters tested below, so
    // look-ahead needs no bounds checks.
    auto at = [&](size_t k) { return k < in.size() ? in[k] : '\0'; };
    if (at(i) == ':') {
        if (at(i + 1) != ':') return std::nullopt;
        i += 2;
        compress = ++piece;
    }
    while (i < in.size()) {
        if (piece == 8) return std::nullopt;
        // The colon that ends a piece is consumed with that piece, so a colon found here is the
        // second half of "::".
        if (in[i] == ':') {
            if (compress) return std::nullopt;
            ++i;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        size_t length = 0;
        // Stops after four digits, so the value fits 16 bits. A fifth digit is neither "." nor ":"
        // and is refused below.
        while (length < 4 && i < in.size() && hex_digit(in[i]) >= 0) {
            value = value * 16 + static_cast<unsigned>(hex_digit(in[i]));
            ++i;
            ++length;
        }
        if (at(i) == '.') {
            if (length == 0 || piece > 6) return std::nullopt;
            // The digits just read as hex belong to a decimal number, so step back and read them
            // again. The tail fills two pieces, hence the limit of 6 above.
            i -= length;
            int numbers_seen = 0;
            while (i < in.size()) {
                if (numbers_seen > 0) {
                    if (in[i] != '.' || numbers_seen >= 4) return std::nullopt;
                    ++i;
                }
                if (!is_digit(at(i))) return std::nullopt;
                std::optional<unsigned> part;
                while (is_digit(at(i))) {
                    const unsigned digit = static_cast<unsigned>(in[i] - '0');
                    if (!part) {
                        part = digit;
                    } else if (*part == 0) {
                        // A further digit after a leading zero is refused: "0" is valid, "01" is
                        // not.
                        return std::nullopt;
                    } else {
                        part = *part * 10 + digit;
                    }
                    if (*part > 255) return std::nullopt;
                    ++i;
                }
                address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + *part);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return std::nullopt;
            break;
        }
        if (at(i) == ':') {
            ++i;
            // A single colon at the very end has no piece after it.
            if (i == in.size()) return std::nullopt;
        } else if (i < in.size()) {
            return std::nullopt;
        }
        address[piece++] = static_cast<uint16_t>(value);
    }
    if (compress) {
        // Moves the pieces read after "::" to the end, last one first, leaving zeros in the gap.
        // For "::1", compress is 1 and piece is 2, so one swap exchanges address[1] and
        // address[7].
        size_t swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return std::nullopt;
    }
    return address;
}

// Lower-case hex pieces with the first longest run of two or more zero pieces written "::".
std::string serialize_ipv6(const std::array<uint16_t, 8>& address) {
    std::optional<size_t> compress;
    // Starting at 1 with a strict comparison leaves a lone zero piece uncompressed and keeps the
    // earlier of two equal runs.
    size_t best = 1;
    for (size_t start = 0; start < 8;) {
        size_t end = start;
        while (end < 8 && address[end] == 0) ++end;
        if (end - start > best) {
            best = end - start;
            compress = start;
        }
        start = end == start ? start + 1 : end;
    }
    static constexpr char k_hex[] = "0123456789abcdef";
    std::string out = "[";
    for (size_t i = 0; i < 8; ++i) {
        if (compress && i == *compress) {
            // After an earlier piece one colon is already written, so one more completes "::".
            // 2001:db8:0:0:0:0:0:1 becomes "[2001:db8::1]".
            out += i == 0 ? "::" : ":";
            // The loop's own ++i steps over the last zero of the run.
            i += best - 1;
            continue;
        }
        std::string piece;
        uint16_t v = address[i];
        // The body runs at least once, so a zero piece is written as "0".
        do {
            piece.insert(piece.begin(), k_hex[v & 0xF]);
            v = static_cast<uint16_t>(v >> 4);
        } while (v != 0);
        out += piece;
        if (i != 7) out += ":";
    }
    return out + "]";
}

bool parse_authority(std::string_view authority, Url& url) {
    std::string_view host_port = authority;
    // The last "@" ends the credentials; earlier ones belong to them and are encoded. "a@b@h"
    // gives the user name "a%40b" and the host "h".
    const size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
        const std::string_view userinfo = authority.substr(0, at);
        host_port = authority.substr(at + 1);
        if (host_port.empty()) return false;  // credentials but no host
        // Only the first colon separates name and password; later ones go into the password as
        // "%3A".
        const size_t colon = userinfo.find(':');
        append_encoded(url.username, userinfo.substr(0, colon), EncodeSet::userinfo);
        if (colon != std::string_view::npos) {
            append_encoded(url.password, userinfo.substr(colon + 1), EncodeSet::userinfo);
        }
    }
    // The port's colon is the first one outside brackets.
    size_t colon = std::string_view::npos;
    // Keeps the colons of a bracketed address from being taken for the port's.
    bool in_brackets = false;
    for (size_t i = 0; i < host_port.size() && colon == std::string_view::npos; ++i) {
        if (host_port[i] == '[') in_brackets = true;
        if (host_port[i] == ']') in_brackets = false;
        if (host_port[i] == ':' && !in_brackets) colon = i;
    }
    const std::string_view host = host_port.substr(0, colon);
    if (colon != std::string_view::npos) {
        if (host.empty()) return false;
        const std::string_view port = host_port.substr(colon + 1);
        // "h:" is accepted and leaves the port unset, so the colon is not written back.
        if (!port.empty()) {
            uint32_t value = 0;
            for (char c : port) {
                if (!is_digit(c)) return false;
                value = value * 10 + static_cast<uint32_t>(c - '0');
                // Checked after each digit, so value stays far below the limit of 32 bits however
                // long the port is.
                if (value > 65535) return false;
            }
            url.port = static_cast<uint16_t>(value);
        }
    }
    if (host.starts_with('[')) {
        if (host.size() < 2 || !host.ends_with(']')) return false;
        const auto address = parse_ipv6(host.substr(1, host.size() - 2));
        if (!address) return false;
        url.host = serialize_ipv6(*address);
        return true;
    }
    // Checked before encoding. The host is not lower-cased or decoded, so its case and escapes
    // stay as given.
    for (char c : host) {
        if (is_forbidden_host_char(c)) return false;
    }
    std::string encoded;
    append_encoded(encoded, host, EncodeSet::c0_control);
    url.host = std::move(encoded);
    return true;
}

}  // namespace

bool is_special_scheme(std::string_view s) {
    return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

std::optional<Url> parse_url(std::string_view raw_input) {
    // Done first, so the bytes percent-encoded later form valid UTF-8.
    const std::string sane = sanitize_utf8(raw_input);
    std::string_view trimmed = sane;
    while (!trimmed.empty() && static_cast<unsigned char>(trimmed.front()) <= 0x20)
        trimmed.remove_prefix(1);
    while (!trimmed.empty() && static_cast<unsigned char>(trimmed.back()) <= 0x20)
        trimmed.remove_suffix(1);
    std::string input;
    input.reserve(trimmed.size());
    // Tabs and line breaks are dropped anywhere, even inside the scheme, so this has to come
    // before any splitting.
    for (char c : trimmed) {
        if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);
    }

    if (input.empty() || !is_alpha(input.front())) return std::nullopt;
    size_t colon = 1;
    while (colon < input.size() && input[colon] != ':') {
        const char c = input[colon];
        if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
        ++colon;
    }
    // Without a colon there is no scheme, and a relative reference is refused.
    if (colon == input.size()) return std::nullopt;

    Url url;
    url.scheme = ascii_lower(std::string_view(input).substr(0, colon));
    if (is_special_scheme(url.scheme)) return std::nullopt;

    std::string_view rest = std::string_view(input).substr(colon + 1);
    // The fragment goes first because a "?" after "#" belongs to it: "x:a#b?c" has the fragment
    // "b?c" and no query.
    const size_t hash = rest.find('#');
    if (hash != std::string_view::npos) {
        std::string fragment;
        append_encoded(fragment, rest.substr(hash + 1), EncodeSet::fragment);
        url.fragment = std::move(fragment);
        rest = rest.substr(0, hash);
    }
    const size_t question = rest.find('?');
    std::string_view before_query = rest.substr(0, question);
    // A bare "?" gives a query that is present but empty, so serialize still writes the "?".
    if (question != std::string_view::npos) {
        std::string query;
        append_encoded(query, rest.substr(question + 1), EncodeSet::query);
        url.query = std::move(query);
    }

    if (before_query.starts_with("//")) {
        const std::string_view after = before_query.substr(2);
        const size_t slash = after.find('/');
        if (!parse_authority(after.substr(0, slash), url)) return std::nullopt;
        if (slash != std::string_view::npos) parse_path(after.substr(slash + 1), url.path);
    } else if (before_query.starts_with("/")) {
        parse_path(before_query.substr(1), url.path);
    } else {
        // With no leading slash the text is kept whole: it is not split into segments and dots in
        // it are not resolved.
        url.has_opaque_path = true;
        // A space right before the query or fragment would be lost when the URL is written out.
        for (size_t i = 0; i < before_query.size(); ++i) {
            const char c = before_query[i];
            if (c == ' ' && i + 1 == before_query.size() && (url.query || url.fragment)) {
                url.opaque_path.append("%20");
            } else {
                append_encoded(url.opaque_path, std::string_view(&before_query[i], 1),
                               EncodeSet::c0_control);
            }
        }
    }
    return url;
}

std::string Url::serialize() const {
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty()) out += ":" + password;
            out += "@";
        }
        out += *host;
        if (port) out += ":" + std::to_string(*port);
    } else if (!has_opaque_path && path.size() > 1 && path.front().empty()) {
        // Without a host, a path that starts with an empty segment would be written with "//" and
        // read back as an authority. The segments "" and "b" give "x:/.//b", which parses to the
        // same path.
        out += "/.";
    }
    if (has_opaque_path) {
        out += opaque_path;
    } else {
        for (const std::string& segment : path) out += "/" + segment;
    }
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

}  // namespace rizori

/*
 * Finds front-end files by request path, unpacks them from Brotli and picks their MIME type.
 * lookup_asset turns the path into up to four keys and tries them in order through read_asset,
 * ending with the start page so that client-side routes still load. asset_mime_type then works on
 * the requested path and the unpacked bytes. Nothing is cached: each lookup decompresses again,
 * and failures come back as empty results, not exceptions of this code.
 */
#include "core/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>

#include "core/text.h"

namespace rizori {

namespace {

constexpr size_t k_chunk = 4096;

// Puts one slash before each non-empty segment, so repeated and trailing slashes vanish: "a//b/"
// becomes "/a/b". Empty input gives "/".
std::string key_of(std::string_view path) {
    std::string key;
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string_view::npos) slash = path.size();
        if (slash > start) {
            key += '/';
            key.append(path.substr(start, slash - start));
        }
        start = slash + 1;
    }
    return key.empty() ? "/" : key;
}

std::string_view extension_of(std::string_view path) {
    const size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    // A dot in first place marks a hidden name, not an extension: ".env" has none, while
    // "a.min.js" gives "js".
    if (dot == std::string_view::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

bool looks_like_html(std::string_view content) {
    size_t i = 0;
    // Skips a UTF-8 byte order mark, which may stand before the markup.
    if (content.starts_with("\xEF\xBB\xBF")) i = 3;
    while (i < content.size() &&
           (content[i] == ' ' || content[i] == '\t' || content[i] == '\n' || content[i] == '\r'))
        ++i;
    // Fourteen characters are just enough for the longest prefix tested, "<!doctype html".
    const std::string head = ascii_lower(content.substr(i, 14));
    return head.starts_with("<!doctype html") || head.starts_with("<html") ||
           head.starts_with("<head") || head.starts_with("<body") || head.starts_with("<!--");
}

}  // namespace

std::string asset_mime_type(std::string_view path, std::string_view content) {
    const std::string ext = ascii_lower(extension_of(path));
    struct Known {
        std::string_view ext, type;
    };
    static constexpr std::array<Known, 16> k_types = {{
        {"html", "text/html"},
        {"htm", "text/html"},
        {"js", "text/javascript"},
        {"mjs", "text/javascript"},
        {"css", "text/css"},
        {"json", "application/json"},
        {"svg", "image/svg+xml"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"ico", "image/vnd.microsoft.icon"},
        {"webp", "image/webp"},
        {"woff2", "font/woff2"},
        {"woff", "font/woff"},
        {"txt", "text/plain"},
    }};
    for (const Known& k : k_types) {
        if (k.ext == ext) return std::string(k.type);
    }
    // An unknown extension settles the type here; the content is looked at only when the path has
    // no extension.
    if (!ext.empty()) return "application/octet-stream";
    if (looks_like_html(content)) return "text/html";
    if (content.starts_with("\x89PNG")) return "image/png";
    return "application/octet-stream";
}

std::optional<std::string> read_asset(const AssetTable& table, std::string_view key) {
    if (!table.files) return std::nullopt;
    const std::optional<std::span<const uint8_t>> compressed = table.files->find(key);
    if (!compressed) return std::nullopt;

    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!decoder) return std::nullopt;

    std::string out;
    out.reserve(compressed->size());
    std::array<uint8_t, k_chunk> in_buffer{};
    std::array<uint8_t, k_chunk> out_buffer{};
    size_t consumed = 0;
    size_t avail_in = 0;
    const uint8_t* next_in = in_buffer.data();
    while (true) {
        // Refills only once the decoder has used up the previous chunk, since copying earlier
        // would overwrite unread input. An entry of 5000 bytes arrives as 4096 and then 904.
        if (avail_in == 0 && consumed < compressed->size()) {
            const size_t n = std::min(k_chunk, compressed->size() - consumed);
            std::copy_n(compressed->data() + consumed, n, in_buffer.data());
            consumed += n;
            avail_in = n;
            next_in = in_buffer.data();
        }
        size_t avail_out = out_buffer.size();
        uint8_t* next_out = out_buffer.data();
        const BrotliDecoderResult result = BrotliDecoderDecompressStream(
            decoder.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
        // The decoder lowers avail_out by what it wrote, so the difference is the number of fresh
        // bytes. The buffer is reused from its start on the next round.
        out.append(reinterpret_cast<const char*>(out_buffer.data()), out_buffer.size() - avail_out);
        if (result == BROTLI_DECODER_RESULT_SUCCESS) {
            // Bytes after the end of the stream mean the entry is not what was stored.
            if (avail_in != 0 || consumed != compressed->size()) return std::nullopt;
            return out;
        }
        if (result == BROTLI_DECODER_RESULT_ERROR) return std::nullopt;
        if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT && avail_in == 0 &&
            consumed == compressed->size()) {
            return std::nullopt;  // truncated
        }
    }
}

AssetLookup lookup_asset(const AssetTable& table, std::string_view request_path) {
    std::string_view trimmed = request_path;
    if (trimmed.ends_with('/')) trimmed.remove_suffix(1);
    // Decoded as text: escapes that make no UTF-8 read as U+FFFD, in the keys and the error.
    std::string path = sanitize_utf8(percent_decode(trimmed));
    if (path.empty()) {
        path = "index.html";
    } else if (path.front() == '/') {
        path.erase(0, 1);
    }
    // For "/docs/" the keys are "/docs", "/docs.html", "/docs/index.html" and "/index.html". An
    // entry that fails to decode is passed over just like a missing one.
    const std::string candidates[] = {key_of(path), key_of(path + ".html"),
                                      key_of(path + "/index.html"), key_of("index.html")};
    for (const std::string& key : candidates) {
        if (std::optional<std::string> bytes = read_asset(table, key)) {
            AssetLookup found;
            found.asset = Asset{std::move(*bytes), {}};
            // Must follow the move into found.asset, as it reads the bytes there. A route such as
            // "settings" has no extension, so the start page served for it is typed by its
            // content.
            found.asset->mime_type = asset_mime_type(path, found.asset->bytes);
            return found;
        }
    }
    return AssetLookup{std::nullopt, "asset not found: " + path};
}

}  // namespace rizori

#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace rizori {

// Read-only map from key ("/index.html") to Brotli-compressed contents.
class AssetMap {
  public:
    virtual ~AssetMap() = default;
    virtual std::optional<std::span<const uint8_t>> find(std::string_view key) const = 0;
};

struct AssetTable {
    const AssetMap* files = nullptr;
    // A source expression of the script's SHA-256; unused while no content policy is configured.
    std::string_view global_script_hash;
};

struct Asset {
    std::string bytes;
    std::string mime_type;
};

struct AssetLookup {
    std::optional<Asset> asset;
    std::string error;  // "asset not found: <path>" when nothing reads
};

// Decompresses one entry; a missing key or a stream that fails to decode gives nothing.
std::optional<std::string> read_asset(const AssetTable& table, std::string_view key);

// Serves a request path with the fallbacks of a single-page front end.
AssetLookup lookup_asset(const AssetTable& table, std::string_view path);

// The type by the path's extension; without one, by the content.
std::string asset_mime_type(std::string_view path, std::string_view content);

}  // namespace rizori

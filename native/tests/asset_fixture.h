/*
 * Gives tests an asset map in memory whose entries are Brotli streams, as the asset reader
 * expects. Plain text goes through the compressor before it is stored, while raw bytes are stored
 * untouched, which lets a test plant damaged entries. The table refers to the map and does not own
 * it, so the map must outlive it.
 */
#pragma once

#include <brotli/encode.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/assets.h"

namespace rizori::testing {

inline std::string brotli(const std::string& plain, int quality = 5) {
    size_t size = BrotliEncoderMaxCompressedSize(plain.size());
    if (size == 0) size = 64;
    std::string out(size, '\0');
    if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                               reinterpret_cast<const uint8_t*>(plain.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data()))) {
        throw std::runtime_error("brotli failed");
    }
    // size went in as the capacity and came back as the bytes written; untrimmed, zero padding
    // would follow the stream.
    out.resize(size);
    return out;
}

// An asset map held in memory: key to already-compressed bytes.
class MemoryAssets : public AssetMap {
  public:
    MemoryAssets& add(const std::string& key, const std::string& plain) {
        return add_raw(key, brotli(plain));
    }
    MemoryAssets& add_raw(const std::string& key, std::string compressed) {
        m_files[key].assign(compressed.begin(), compressed.end());
        return *this;
    }
    std::optional<std::span<const uint8_t>> find(std::string_view key) const override {
        const auto it = m_files.find(std::string(key));
        if (it == m_files.end()) return std::nullopt;
        // The view points into the stored vector, so replacing that key's content can invalidate
        // it.
        return std::span<const uint8_t>(it->second);
    }
    AssetTable table() const { return AssetTable{this, {}}; }

  private:
    std::map<std::string, std::vector<uint8_t>> m_files;
};

}  // namespace rizori::testing

// Every request path is answered while the entry page is in the table.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "../tests/asset_fixture.h"
#include "core/assets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Built on the first input and reused for later ones, since the table does not change. The raw
    // entry skips the encoding, so the path "/broken" reaches an asset that cannot be decoded.
    static const rizori::testing::MemoryAssets files = [] {
        rizori::testing::MemoryAssets f;
        f.add("/index.html", "<!doctype html><div id=root></div>")
            .add("/assets/app.js", "export {}");
        f.add_raw("/broken", "not brotli");
        return f;
    }();
    const std::string path(reinterpret_cast<const char*>(data), size);
    const rizori::AssetLookup found = rizori::lookup_asset(files.table(), path);
    // Aborting is how a broken rule becomes a finding.
    if (!found.asset || found.asset->mime_type.empty()) std::abort();
    return 0;
}

// Page arguments arrive as JSON text; parsing never crashes and dumping reads back the same.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto value = rizori::Json::parse(text);
    if (value) {
        const auto again = rizori::Json::parse(value->dump());
        if (!again || again->dump() != value->dump()) std::abort();
    }
    return 0;
}

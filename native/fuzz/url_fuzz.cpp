// The URL parser takes any bytes; what it writes must read back to the same URL.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/deep_link.h"
#include "core/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const auto url = rizori::parse_url(input);
    if (url) {
        const std::string written = url->serialize();
        const auto again = rizori::parse_url(written);
        if (!again || again->serialize() != written) std::abort();
    }
    (void)rizori::link_from_arguments({"prog", input}, {"rizori"});
    return 0;
}

// Any received message decodes without harm; what we send decodes to what was sent.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/hand_over.h"
#include "core/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The first byte picks one of the tags 1541 to 1544: a byte of 6 gives 1541 + 2 = 1543.
    const uint32_t tag = 1541 + data[0] % 4;
    const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    const auto decoded = rizori::decode_hand_over(tag, bytes);
    // Success depends on the tag alone: the two known tags must decode whatever the bytes are, the
    // others must not.
    if ((tag == rizori::k_hand_over_tag || tag == rizori::k_legacy_hand_over_tag) !=
        decoded.has_value())
        std::abort();
    if (decoded) {
        const std::string encoded =
            rizori::encode_hand_over(decoded->working_directory, decoded->args);
        const auto again = rizori::decode_hand_over(rizori::k_hand_over_tag, encoded);
        if (!again || *again != *decoded) std::abort();
        // Input under the legacy tag is encoded again in the current form, so its bytes are not
        // compared.
        if (tag == rizori::k_hand_over_tag && encoded != rizori::sanitize_utf8(bytes)) std::abort();
    }
    return 0;
}

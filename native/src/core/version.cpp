/*
 * Gives callers the header's version constant through an ordinary function.
 */
#include "core/version.h"

namespace rizori {
const char* product_version() { return k_product_version; }
}  // namespace rizori

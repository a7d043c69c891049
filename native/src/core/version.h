/*
 * Defines the product version once, for direct use or through product_version.
 */
#pragma once

namespace rizori {
inline constexpr const char* k_product_version = "0.1.0";
const char* product_version();
}  // namespace rizori

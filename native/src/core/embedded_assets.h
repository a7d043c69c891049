#pragma once

#include <span>
#include <string_view>

#include "core/assets.h"

namespace rizori {

// The front end compiled into the executable (generated at build time from dist/).
const AssetTable& embedded_asset_table();
std::span<const std::string_view> embedded_asset_keys();

}  // namespace rizori

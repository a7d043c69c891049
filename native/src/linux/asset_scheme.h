#pragma once

#include <webkit2/webkit2.h>

#include "core/assets.h"

namespace rizori::linux_shell {

// Serves `assets` on the embedded origin of `context`; every other host of the scheme is not
// found. `assets` must outlive the context.
void register_asset_scheme(WebKitWebContext* context, const AssetTable& assets);

}  // namespace rizori::linux_shell

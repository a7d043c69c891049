#pragma once

#include <string_view>

namespace rizori::linux_shell {

// The page bridge's scripts, bridge-world.js and bridge-page.js, embedded by the build; their
// "@NAME@" texts are still to be filled in (page_bridge.h).
extern const std::string_view k_bridge_world_source;
extern const std::string_view k_bridge_page_source;

}  // namespace rizori::linux_shell

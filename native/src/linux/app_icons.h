#pragma once

#include <cstddef>
#include <span>

namespace rizori::linux_shell {

struct EmbeddedIcon {
    int size;
    const unsigned char* png;
    size_t length;
};

// Generated at build time from native/icons; ordered by size.
std::span<const EmbeddedIcon> embedded_icons();

}  // namespace rizori::linux_shell

#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace rizori::linux_shell {

enum Modifier : unsigned {
    k_mod_shift = 1u << 0,
    k_mod_control = 1u << 1,
    k_mod_alt = 1u << 2,
    k_mod_super = 1u << 3,
};

// An accelerator such as "CommandOrControl+Shift+Space": modifiers plus one key, named as the
// X keysym the key produces ("space", "a", "F5").
struct Accelerator {
    unsigned modifiers = 0;
    std::string keysym;

    bool operator==(const Accelerator&) const = default;
};

// Nothing for an empty text, an unknown name, a repeated modifier, or anything but exactly one key.
std::optional<Accelerator> parse_accelerator(std::string_view text);

}  // namespace rizori::linux_shell

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rizori {

// What a second start hands to the running instance.
inline constexpr uint32_t k_hand_over_tag = 1543;         // NUL-separated form that we send
inline constexpr uint32_t k_legacy_hand_over_tag = 1542;  // "|"-separated form, cut at a NUL

struct HandOver {
    std::string working_directory;
    std::vector<std::string> args;  // program path first

    bool operator==(const HandOver&) const = default;
};

// The data of the message: the working directory, then NUL and each argument, as UTF-8
// with ill-formed input replaced by U+FFFD; no terminating NUL.
std::string encode_hand_over(std::string_view working_directory,
                             const std::vector<std::string>& args);

// Reads a received message; any tag but the two known ones is ignored (nothing).
std::optional<HandOver> decode_hand_over(uint32_t tag, std::string_view data);

}  // namespace rizori

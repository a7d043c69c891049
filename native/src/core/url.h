#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rizori {

// An absolute URL of a non-special scheme, parsed the way a browser's URL parser reads it.
// Special schemes (http, https, ws, wss, ftp, file) and relative references are out of reach
// of this parser and are rejected: the shell only ever needs to recognise its own link scheme.
struct Url {
    std::string scheme;  // lower case
    std::string username;
    std::string password;
    std::optional<std::string> host;  // opaque host, percent-encoded, or "[v6 address]"
    std::optional<uint16_t> port;
    bool has_opaque_path = false;
    std::string opaque_path;
    std::vector<std::string> path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    std::string serialize() const;
};

std::optional<Url> parse_url(std::string_view input);

bool is_special_scheme(std::string_view lower_scheme);

}  // namespace rizori

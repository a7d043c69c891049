#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace rizori {

// Replaces every ill-formed UTF-8 sequence by U+FFFD, one per maximal invalid subpart,
// so every decoder downstream sees the same text.
std::string sanitize_utf8(std::string_view bytes);

// Splits at every separator; empty pieces are kept, so "" gives one empty piece.
std::vector<std::string> split_all(std::string_view text, char separator);

// Decodes %XX escapes with two hex digits; anything else stays as it is.
std::string percent_decode(std::string_view text);

bool is_ascii_hex(char c);
std::string ascii_lower(std::string_view text);

}  // namespace rizori

/*
 * Packs a working directory and arguments into one string and unpacks them again, with the tag
 * choosing the separator.
 */
#include "core/hand_over.h"

#include "core/text.h"

namespace rizori {

std::string encode_hand_over(std::string_view working_directory,
                             const std::vector<std::string>& args) {
    std::string data = sanitize_utf8(working_directory);
    for (const std::string& arg : args) {
        data.push_back('\0');
        data += sanitize_utf8(arg);
    }
    return data;
}

std::optional<HandOver> decode_hand_over(uint32_t tag, std::string_view data) {
    char separator = '\0';
    if (tag == k_hand_over_tag) {
        separator = '\0';
    } else if (tag == k_legacy_hand_over_tag) {
        separator = '|';
        // Without a NUL, find gives npos and the whole text is kept.
        data = data.substr(0, data.find('\0'));
    } else {
        return std::nullopt;
    }
    // The first piece is the directory and the rest are arguments, so split_all must give at least
    // one piece, even for empty data.
    std::vector<std::string> pieces = split_all(sanitize_utf8(data), separator);
    HandOver hand_over;
    hand_over.working_directory = std::move(pieces.front());
    hand_over.args.assign(std::make_move_iterator(pieces.begin() + 1),
                          std::make_move_iterator(pieces.end()));
    return hand_over;
}

}  // namespace rizori

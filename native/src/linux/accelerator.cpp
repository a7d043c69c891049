/*
 * Turns a shortcut text such as "Ctrl+Shift+K" into a modifier mask and a key name.
 * parse_accelerator splits the text at "+" and tries each token first as a modifier, then as a
 * key, so the order of tokens does not matter. A valid text has exactly one key and may have no
 * modifier at all; otherwise the result is nullopt.
 */
#include "linux/accelerator.h"

#include <array>
#include <utility>

#include "core/text.h"

namespace rizori::linux_shell {

namespace {

std::optional<unsigned> modifier_named(const std::string& lower) {
    // On Linux "Command" has no key of its own; the portable spellings all mean Control.
    static const std::array<std::pair<std::string_view, unsigned>, 12> k_names = {{
        {"commandorcontrol", k_mod_control},
        {"cmdorctrl", k_mod_control},
        {"commandorctrl", k_mod_control},
        {"cmdorcontrol", k_mod_control},
        {"control", k_mod_control},
        {"ctrl", k_mod_control},
        {"shift", k_mod_shift},
        {"alt", k_mod_alt},
        {"option", k_mod_alt},
        {"super", k_mod_super},
        {"meta", k_mod_super},
        {"command", k_mod_super},
    }};
    for (const auto& [name, bit] : k_names) {
        if (lower == name) return bit;
    }
    return std::nullopt;
}

std::optional<std::string> key_named(const std::string& token) {
    const std::string lower = ascii_lower(token);
    // Letters come out in lower case, so "K" and "k" name the same key and neither implies Shift.
    // Other single characters, such as ",", match nothing below and are refused.
    if (token.size() == 1) {
        const char c = token[0];
        if (c >= 'a' && c <= 'z') return std::string(1, c);
        if (c >= 'A' && c <= 'Z') return std::string(1, static_cast<char>(c - 'A' + 'a'));
        if (c >= '0' && c <= '9') return std::string(1, c);
    }
    static const std::array<std::pair<std::string_view, std::string_view>, 22> k_keys = {{
        {"space", "space"},
        {"enter", "Return"},
        {"return", "Return"},
        {"tab", "Tab"},
        {"escape", "Escape"},
        {"esc", "Escape"},
        {"backspace", "BackSpace"},
        {"delete", "Delete"},
        {"insert", "Insert"},
        {"home", "Home"},
        {"end", "End"},
        {"pageup", "Prior"},
        {"pagedown", "Next"},
        {"up", "Up"},
        {"down", "Down"},
        {"left", "Left"},
        {"right", "Right"},
        {"arrowup", "Up"},
        {"arrowdown", "Down"},
        {"arrowleft", "Left"},
        {"arrowright", "Right"},
        {"printscreen", "Print"},
    }};
    for (const auto& [name, keysym] : k_keys) {
        if (lower == name) return std::string(keysym);
    }
    // Accepts "f1" to "f24" in either case. Two digits at most keep n below 100, and a leading
    // zero as in "f05" is refused.
    if (lower.size() >= 2 && lower.size() <= 3 && lower[0] == 'f') {
        int n = 0;
        for (size_t i = 1; i < lower.size(); ++i) {
            if (lower[i] < '0' || lower[i] > '9') return std::nullopt;
            n = n * 10 + (lower[i] - '0');
        }
        if (n >= 1 && n <= 24 && lower[1] != '0') return "F" + std::to_string(n);
    }
    return std::nullopt;
}

}  // namespace

std::optional<Accelerator> parse_accelerator(std::string_view text) {
    Accelerator out;
    bool have_key = false;
    for (const std::string& token : split_all(text, '+')) {
        // Covers an empty text, a leading or trailing "+" and "++", so the plus key cannot be
        // written as the character itself.
        if (token.empty()) return std::nullopt;
        if (std::optional<unsigned> bit = modifier_named(ascii_lower(token))) {
            // Compares bits, not spellings: "Ctrl+Control+K" is refused because both names set the
            // same bit.
            if (out.modifiers & *bit) return std::nullopt;
            out.modifiers |= *bit;
            continue;
        }
        std::optional<std::string> key = key_named(token);
        // Refuses an unknown token as well as a second key, as in "A+B".
        if (!key || have_key) return std::nullopt;
        out.keysym = std::move(*key);
        have_key = true;
    }
    // Modifiers alone, as in "Ctrl+Shift", are not a shortcut.
    if (!have_key) return std::nullopt;
    return out;
}

}  // namespace rizori::linux_shell

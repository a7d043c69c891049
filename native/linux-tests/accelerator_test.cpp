/*
 * Runs parse_accelerator over a table of shortcut texts and compares each result with the expected
 * modifiers and key name, or with nullopt where the text must be refused.
 */
#include "linux/accelerator.h"

#include <gtest/gtest.h>

namespace rizori::linux_shell {
namespace {

// An empty `expected` means that the parser has to refuse the text.
struct AcceleratorCase {
    const char* text;
    std::optional<Accelerator> expected;
};

class AcceleratorTest : public ::testing::TestWithParam<AcceleratorCase> {};

TEST_P(AcceleratorTest, Parses) {
    EXPECT_EQ(parse_accelerator(GetParam().text), GetParam().expected) << GetParam().text;
}

// The expected values show the normal form: names ignore case, "K" becomes "k", "Enter" becomes
// "Return" and "PageDown" becomes "Next". Both CommandOrControl and CmdOrCtrl mean Control here.
// F0 and F25 lie outside the accepted function keys, and F05 is refused for its leading zero.
INSTANTIATE_TEST_SUITE_P(
    Texts, AcceleratorTest,
    ::testing::Values(
        AcceleratorCase{"CommandOrControl+Shift+Space",
                        Accelerator{k_mod_control | k_mod_shift, "space"}},
        AcceleratorCase{"ctrl+shift+space", Accelerator{k_mod_control | k_mod_shift, "space"}},
        AcceleratorCase{"CmdOrCtrl+K", Accelerator{k_mod_control, "k"}},
        AcceleratorCase{"Alt+F4", Accelerator{k_mod_alt, "F4"}},
        AcceleratorCase{"Super+F12", Accelerator{k_mod_super, "F12"}},
        AcceleratorCase{"Shift+7", Accelerator{k_mod_shift, "7"}},
        AcceleratorCase{"Enter", Accelerator{0, "Return"}},
        AcceleratorCase{"Control+PageDown", Accelerator{k_mod_control, "Next"}},
        // Refused: no key, two keys, a modifier twice, empty parts, unknown names.
        AcceleratorCase{"Control+Shift", std::nullopt}, AcceleratorCase{"A+B", std::nullopt},
        AcceleratorCase{"Ctrl+Control+A", std::nullopt}, AcceleratorCase{"Ctrl++A", std::nullopt},
        AcceleratorCase{"", std::nullopt}, AcceleratorCase{"Ctrl+Hyper+A", std::nullopt},
        AcceleratorCase{"F0", std::nullopt}, AcceleratorCase{"F25", std::nullopt},
        AcceleratorCase{"F05", std::nullopt}));

}  // namespace
}  // namespace rizori::linux_shell

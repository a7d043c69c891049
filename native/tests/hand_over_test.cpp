/*
 * Checks the message that passes a second start's directory and arguments along, and the UTF-8
 * repair it needs. Encoding joins the directory and the arguments with NUL; decoding picks the
 * format by the tag and gives nothing for a tag it does not know. Ill-formed bytes are replaced in
 * both directions, and the last table tests that replacement directly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/hand_over.h"
#include "core/text.h"

namespace rizori {
namespace {

using namespace std::string_literals;

TEST(HandOver, RoundTripsTheCurrentForm) {
    const std::vector<std::string> args = {"/opt/rizori/rizori", "rizori://oauth-done?x=1|2", "",
                                           "last"};
    const std::string data = encode_hand_over("/home/me", args);
    // The s suffix keeps the NULs, where a plain literal would end at the first one. The empty
    // third argument shows up as two NULs in a row, and the bar in the link survives because it
    // does not separate anything in this form.
    EXPECT_EQ(data, "/home/me\0/opt/rizori/rizori\0rizori://oauth-done?x=1|2\0\0last"s);
    EXPECT_EQ(decode_hand_over(k_hand_over_tag, data), (HandOver{"/home/me", args}));
}

struct DecodeCase {
    const char* name;
    uint32_t tag;
    std::string data;
    // Empty when the tag is unknown, which differs from a decoded message with an empty directory.
    std::optional<HandOver> expected;
};

class HandOverDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(HandOverDecode, ReadsEachForm) {
    EXPECT_EQ(decode_hand_over(GetParam().tag, GetParam().data), GetParam().expected);
}

// Tag 1542 cuts the data at the first NUL and splits the rest on bars; tag 1543 splits on NUL and
// leaves bars alone. Empty pieces count: "\0prog\0" gives an empty directory and the arguments
// "prog" and "".
INSTANTIATE_TEST_SUITE_P(
    Cases, HandOverDecode,
    ::testing::Values(
        DecodeCase{"LegacyCutAtNulThenSplitOnBar", 1542, "/cwd|prog|rizori://x\0ignored|more"s,
                   HandOver{"/cwd", {"prog", "rizori://x"}}},
        DecodeCase{"LegacyWithoutNul", 1542, "/cwd|prog||", HandOver{"/cwd", {"prog", "", ""}}},
        DecodeCase{"LegacyKeepsNulInCurrentForm", 1543, "a|b\0c"s, HandOver{"a|b", {"c"}}},
        DecodeCase{"UnknownTagIgnored", 1544, "/cwd\0prog"s, std::nullopt},
        DecodeCase{"ZeroTagIgnored", 0, "", std::nullopt},
        DecodeCase{"EmptyDataIsEmptyDirectory", 1543, "", HandOver{"", {}}},
        DecodeCase{"EmptyDirectoryWithArguments", 1543, "\0prog\0"s, HandOver{"", {"prog", ""}}},
        DecodeCase{"InvalidUtf8Replaced", 1543, "/c\xFF\0a\xE2\x82"s,
                   HandOver{"/c\xEF\xBF\xBD", {"a\xEF\xBF\xBD"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HandOver, EncodingReplacesIllFormedText) {
    // Neither byte can start a sequence, so two bytes become two replacement characters.
    EXPECT_EQ(encode_hand_over("", {"p", "\xC0\xAF"}), "\0p\0\xEF\xBF\xBD\xEF\xBF\xBD"s);
    EXPECT_EQ(encode_hand_over("", {}), "");
}

struct Utf8Case {
    std::string in, out;
};

class Utf8Sanitize : public ::testing::TestWithParam<Utf8Case> {};

// A cut-off but valid beginning is replaced as a whole: E2 82 before "z" gives one character. ED
// A0 80 gives three, because A0 may not follow ED and each byte then fails by itself.
TEST_P(Utf8Sanitize, OneReplacementPerMaximalSubpart) {
    EXPECT_EQ(sanitize_utf8(GetParam().in), GetParam().out);
}

// U+FFFD in UTF-8. It is a std::string so that the rows can join it with +, which two literals do
// not allow.
const std::string R = "\xEF\xBF\xBD";
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8Sanitize,
    ::testing::Values(Utf8Case{"plain", "plain"}, Utf8Case{"\xC3\xA9", "\xC3\xA9"},
                      Utf8Case{"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
                      Utf8Case{"\xED\xA0\x80", R + R + R},  // encoded surrogate
                      Utf8Case{"\xE2\x82z", R + "z"},       // truncated sequence
                      Utf8Case{"\xF4\x90\x80\x80", R + R + R + R}, Utf8Case{"\x80\xBF", R + R},
                      Utf8Case{"a\xFE", "a" + R}));

}  // namespace
}  // namespace rizori

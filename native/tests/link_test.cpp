/*
 * Pins down which command line counts as a link and what text comes out of it. link_from_arguments
 * takes the arguments with the program path in front and a list of accepted schemes, and returns
 * the link in normalized form. parse_url is tested separately for the rewriting and for what it
 * rejects. DeepLinkService keeps the latest accepted link, and deep_link_payload turns links into
 * the JSON that is sent to the page.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/deep_link.h"
#include "core/url.h"

namespace rizori {
namespace {

struct LinkCase {
    const char* name;
    std::vector<std::string> args;
    // The normalized text, which may differ from the argument; empty when the arguments hold no
    // acceptable link.
    std::optional<std::string> link;
};

class LinkTest : public ::testing::TestWithParam<LinkCase> {};

// A link is accepted only as the single argument after the program path. Even the same link given
// twice is refused.
TEST_P(LinkTest, AcceptsOnlyOneLinkOfOurScheme) {
    const LinkCase& c = GetParam();
    EXPECT_EQ(link_from_arguments(c.args, {"rizori"}), c.link);
}

const std::string k_exe = "/opt/rizori/rizori";

INSTANTIATE_TEST_SUITE_P(
    Cases, LinkTest,
    ::testing::Values(
        LinkCase{"NoArgument", {k_exe}, std::nullopt}, LinkCase{"NoProgramPath", {}, std::nullopt},
        LinkCase{"OauthReturn",
                 {k_exe, "rizori://oauth-done?account_connected=1"},
                 "rizori://oauth-done?account_connected=1"},
        LinkCase{
            "TwoArguments", {k_exe, "rizori://oauth-done", "rizori://oauth-done"}, std::nullopt},
        LinkCase{"LinkThenExtra", {k_exe, "rizori://oauth-done", "--x"}, std::nullopt},
        LinkCase{"EmptyArgument", {k_exe, ""}, std::nullopt},
        LinkCase{"UpperCaseScheme",
                 {k_exe, "RIZORI://oauth-done?error=access_denied"},
                 "rizori://oauth-done?error=access_denied"},
        LinkCase{"MixedCaseKeepsHostCase", {k_exe, "RiZoRi://OAuth-Done"}, "rizori://OAuth-Done"},
        LinkCase{"Https", {k_exe, "https://example.com/"}, std::nullopt},
        LinkCase{"DriveLetterPath", {k_exe, "C:\\x"}, std::nullopt},
        LinkCase{"UnixPath", {k_exe, "/home/x"}, std::nullopt},
        LinkCase{"SurroundingBlanksAreTrimmed",
                 {k_exe, "  rizori://oauth-done \t"},
                 "rizori://oauth-done"},
        LinkCase{"PortTooLarge", {k_exe, "rizori://host:65536/"}, std::nullopt},
        LinkCase{"PortNotNumeric", {k_exe, "rizori://host:8o/"}, std::nullopt},
        LinkCase{
            "PortKeptWithoutLeadingZeros", {k_exe, "rizori://host:0080/x"}, "rizori://host:80/x"},
        LinkCase{"BadPercentEscapeIsKept",
                 {k_exe, "rizori://oauth-done/%zz?q=%zz"},
                 "rizori://oauth-done/%zz?q=%zz"},
        LinkCase{"NonAsciiFragmentEncoded",
                 {k_exe, "rizori://oauth-done#caf\xC3\xA9"},
                 "rizori://oauth-done#caf%C3%A9"},
        LinkCase{
            "InvalidUtf8BecomesReplacement", {k_exe, "rizori://x/\xFF"}, "rizori://x/%EF%BF%BD"},
        LinkCase{"OtherScheme", {k_exe, "mailto:someone@example.com"}, std::nullopt},
        LinkCase{"SchemeOnly", {k_exe, "rizori:"}, "rizori:"},
        LinkCase{"BracketedHost", {k_exe, "rizori://[::1]:8/x"}, "rizori://[::1]:8/x"}),
    [](const auto& info) { return std::string(info.param.name); });

// The accepted scheme comes from the list passed in, so "rizori" fails against {"other"}. It must
// match in full: "rizori2" is refused although it begins with an accepted name.
TEST(LinkTest, SchemeMustMatchByteForByteAfterLowering) {
    EXPECT_EQ(link_from_arguments({"p", "rizori://x"}, {"other"}), std::nullopt);
    EXPECT_EQ(link_from_arguments({"p", "rizori2://x"}, {"rizori"}), std::nullopt);
}

// An input and its serialized form, or an empty optional when the parser must reject it.
struct UrlCase {
    const char* input;
    std::optional<std::string> serialized;
};

class UrlParse : public ::testing::TestWithParam<UrlCase> {};

// Dot segments are resolved even when escaped, so /b/%2E%2e/c becomes /c. User information or a
// port needs a host, which rules out "u@/" and ":80/". With two @ signs the last one ends the user
// information and the earlier one is written as %40.
TEST_P(UrlParse, SerializesLikeABrowser) {
    const std::optional<Url> url = parse_url(GetParam().input);
    // Compares presence first and stops on a mismatch, so the dereference below happens only when
    // both sides hold a value.
    ASSERT_EQ(url.has_value(), GetParam().serialized.has_value()) << GetParam().input;
    if (url) {
        EXPECT_EQ(url->serialize(), *GetParam().serialized);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UrlParse,
    ::testing::Values(
        UrlCase{"rizori://a/b/../c/./d", "rizori://a/c/d"},
        UrlCase{"rizori://a/b/%2E%2e/c", "rizori://a/c"}, UrlCase{"rizori://a/b/..", "rizori://a/"},
        UrlCase{"rizori:/x", "rizori:/x"}, UrlCase{"rizori:/.//x", "rizori:/.//x"},
        UrlCase{"rizori:///x", "rizori:///x"}, UrlCase{"rizori://u:p@h/", "rizori://u:p@h/"},
        UrlCase{"rizori://a@b@h/", "rizori://a%40b@h/"}, UrlCase{"rizori://u@/", std::nullopt},
        UrlCase{"rizori://:80/", std::nullopt}, UrlCase{"rizori://h:/", "rizori://h/"},
        UrlCase{"rizori://h o/", std::nullopt}, UrlCase{"rizori://[::1]/", "rizori://[::1]/"},
        UrlCase{"rizori://[0:0:0:0:0:0:0:1]:80/x", "rizori://[::1]:80/x"},
        UrlCase{"rizori://[1:0:0:2:0:0:0:3]", "rizori://[1:0:0:2::3]"},
        UrlCase{"rizori://[1:0:2:0:3:0:4:0]", "rizori://[1:0:2:0:3:0:4:0]"},
        UrlCase{"rizori://[FFFF::]?q", "rizori://[ffff::]?q"},
        UrlCase{"rizori://[0::0]", "rizori://[::]"},
        UrlCase{"rizori://u@[::ffff:192.168.0.1]/", "rizori://u@[::ffff:c0a8:1]/"},
        UrlCase{"rizori://[::1", std::nullopt}, UrlCase{"rizori://[::1]x/", std::nullopt},
        UrlCase{"rizori://[1:2:3:4:5:6:7:8:9]", std::nullopt},
        UrlCase{"rizori://[1::2::3]", std::nullopt}, UrlCase{"rizori://[:1]", std::nullopt},
        UrlCase{"rizori://[1:2]", std::nullopt}, UrlCase{"rizori://[12345::]", std::nullopt},
        UrlCase{"rizori://[1.2.3.4]", std::nullopt}, UrlCase{"rizori://[::1.2.3.04]", std::nullopt},
        UrlCase{"rizori://[::1.2.3]", std::nullopt},
        UrlCase{"rizori://[::256.0.0.1]", std::nullopt}, UrlCase{"rizori://[1:]", std::nullopt},
        UrlCase{"rizori://a[::]/", std::nullopt},
        UrlCase{"rizori://[1:2:3:4:5:6:7::]", "rizori://[1:2:3:4:5:6:7:0]"},
        UrlCase{"rizori://[::1.2.3.4]", "rizori://[::102:304]"},
        UrlCase{"rizori://h/a b?c d#e f", "rizori://h/a%20b?c%20d#e%20f"},
        UrlCase{"rizori://h/a\"<>`{}", "rizori://h/a%22%3C%3E%60%7B%7D"},
        UrlCase{"rizori:opaque path ?q", "rizori:opaque path%20?q"},
        UrlCase{"rizori://h/\tx\ny", "rizori://h/xy"}, UrlCase{"c:\\x", "c:\\x"},
        UrlCase{"1rizori://x", std::nullopt}, UrlCase{"rizori//x", std::nullopt},
        UrlCase{"http://example.com/", std::nullopt}, UrlCase{"FILE:///etc/passwd", std::nullopt}));

TEST(DeepLinkService, ReplacesTheCurrentLinkAndKeepsItOnAMiss) {
    DeepLinkService links({"rizori"});
    EXPECT_TRUE(links.current().empty());
    EXPECT_EQ(links.accept_arguments({"p", "rizori://one"}),
              std::vector<std::string>{"rizori://one"});
    EXPECT_EQ(links.accept_arguments({"p", "rizori://two"}),
              std::vector<std::string>{"rizori://two"});
    // A start without a link reports nothing new, but the link accepted earlier stays current.
    EXPECT_EQ(links.accept_arguments({"p"}), std::nullopt);
    EXPECT_EQ(links.current(), std::vector<std::string>{"rizori://two"});
}

// The payload must be valid JSON, so a quote inside a link is escaped: a"b is written as "a\"b".
TEST(DeepLinkService, PayloadIsAJsonArray) {
    EXPECT_EQ(deep_link_payload({"rizori://oauth-done?error=a_b"}),
              R"(["rizori://oauth-done?error=a_b"])");
    EXPECT_EQ(deep_link_payload({"a\"b"}), R"(["a\"b"])");
}

}  // namespace
}  // namespace rizori

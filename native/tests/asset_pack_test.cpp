/*
 * Checks the packed assets that are compiled into the program, first with a small fixture
 * directory and then with the real front end when there is one. The fixture tests compare the
 * stored keys and look files up by percent-encoded paths, so packer and lookup must agree on how
 * names are written. The last test follows the entry page to its script, as a browser would.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "core/assets.h"
#include "core/embedded_assets.h"

namespace rizori::fixture {
// Generated at build time from tests/fixture-dist by the same packer as the front end.
const AssetTable& embedded_asset_table();
std::span<const std::string_view> embedded_asset_keys();
}  // namespace rizori::fixture

namespace rizori {
namespace {

TEST(AssetPack, KeysAreThePathsBelowTheDirectory) {
    // Both calls must return views of the same array, or the two iterators would not form a range.
    std::vector<std::string> keys(fixture::embedded_asset_keys().begin(),
                                  fixture::embedded_asset_keys().end());
    // Sorting keeps the test independent of the order in which the packer lists files.
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"/assets/index-Fx1.js", "/index.html",
                                              "/odd dir/index.html", "/odd dir/what?it's.txt",
                                              "/\xC3\xBCn\xC3\xAF/c\xC3\xB6\x64\xC3\xA9.css"}));
}

struct PackedCase {
    const char* path;
    const char* body;
    const char* type;
};

class AssetPackLookup : public ::testing::TestWithParam<PackedCase> {};

// Keys hold the decoded name, so "/odd%20dir/what%3Fit's.txt" has to find "/odd
// dir/what?it's.txt". A directory path, with or without its last slash, has to reach the
// index.html inside it.
TEST_P(AssetPackLookup, PackedFilesServeByEncodedPath) {
    const AssetLookup found = lookup_asset(fixture::embedded_asset_table(), GetParam().path);
    ASSERT_TRUE(found.asset.has_value()) << found.error;
    EXPECT_EQ(found.asset->bytes, GetParam().body);
    EXPECT_EQ(found.asset->mime_type, GetParam().type);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AssetPackLookup,
    ::testing::Values(
        PackedCase{"/assets/index-Fx1.js", "export const fixture = \"script\";\n",
                   "text/javascript"},
        PackedCase{"/odd%20dir/what%3Fit's.txt", "question and quote\n", "text/plain"},
        PackedCase{"/odd%20dir", "<!doctype html><title>help</title>\n", "text/html"},
        PackedCase{"/odd%20dir/", "<!doctype html><title>help</title>\n", "text/html"},
        PackedCase{"/%C3%BCn%C3%AF/c%C3%B6d%C3%A9.css", "body { color: red; }\n", "text/css"}));

TEST(AssetPack, ScriptHashIsACspSourceExpression) {
    const std::string_view hash = fixture::embedded_asset_table().global_script_hash;
    // The opening quote and "sha256-" take 8 characters, the 32-byte digest takes 44 in base64
    // with one "=" of padding, and the closing quote takes 1, which makes 53.
    EXPECT_EQ(hash.size(), 53u);
    EXPECT_TRUE(hash.starts_with("'sha256-") && hash.ends_with("='")) << hash;
}

TEST(EmbeddedFrontEnd, EntryPageAndItsScriptAreServed) {
#ifndef RIZORI_HAVE_EMBEDDED_ASSETS
    GTEST_SKIP() << "built without a front end";
#else
    const AssetLookup page = lookup_asset(embedded_asset_table(), "/");
    ASSERT_TRUE(page.asset.has_value()) << page.error;
    EXPECT_EQ(page.asset->mime_type, "text/html");
    const std::string& html = page.asset->bytes;
    const size_t src = html.find("src=\"/assets/");
    ASSERT_NE(src, std::string::npos) << html;
    // The 5 skips src=" so that the path starts at its slash; src="/assets/a.js" yields
    // /assets/a.js.
    const std::string script = html.substr(src + 5, html.find('"', src + 5) - (src + 5));
    const AssetLookup js = lookup_asset(embedded_asset_table(), script);
    ASSERT_TRUE(js.asset.has_value()) << js.error;
    EXPECT_EQ(js.asset->mime_type, "text/javascript");
    // A missing script is answered with the entry page under the script type, so the type alone
    // would not show that the script was found. The size adds evidence.
    EXPECT_GT(js.asset->bytes.size(), 1000u);
    EXPECT_EQ(embedded_asset_table().global_script_hash.size(), 53u);
#endif
}

}  // namespace
}  // namespace rizori

/*
 * Checks how a requested path turns into a stored brotli entry, its bytes and its MIME type. A
 * table built in memory stands in for the packed assets: `add` takes the plain content, `add_raw`
 * takes the stored bytes as they are, which is how damaged streams get in. The lookup tests go
 * through `lookup_asset` with its chain of fallbacks, the read tests go straight to one key with
 * `read_asset`, and the last test asks for the type alone. The page bodies differ from each other,
 * so comparing bytes shows which entry answered.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "asset_fixture.h"
#include "core/assets.h"

namespace rizori {
namespace {

using testing::MemoryAssets;

const std::string k_index =
    "<!doctype html>\n<html lang=\"en\"><body><div id=\"root\"></div></body></html>\n";
const std::string k_script = "export const answer = 42;\n";
const std::string k_guide = "<!doctype html><title>guide</title>";
// Both candidates of one path: "/help" must find "/help.html" before "/help/index.html".
const std::string k_help_page = "<!doctype html><title>/help.html</title>";
const std::string k_help_folder = "<!doctype html><title>/help/index.html</title>";
// There is no "/docs.html" beside it, so "/docs" has to get as far as the folder's index.
const std::string k_docs_folder = "<!doctype html><title>/docs/index.html</title>";

// `body` points at one of the strings above, which live for the whole run. `type` is held apart
// from it because a missing script is answered with the entry page's bytes under the script's
// type.
struct LookupCase {
    const char* name;
    const char* path;
    const std::string* body;
    const char* type;
};

class LookupAsset : public ::testing::TestWithParam<LookupCase> {
  protected:
    MemoryAssets m_files;
    void SetUp() override {
        m_files.add("/index.html", k_index)
            .add("/assets/index-Ab12.js", k_script)
            .add("/guide.html", k_guide)
            .add("/help.html", k_help_page)
            .add("/help/index.html", k_help_folder)
            .add("/docs/index.html", k_docs_folder);
        // The exact key exists but does not decode, so "/guide" must move on to "/guide.html"
        // instead of failing.
        m_files.add_raw("/guide", "this is not a brotli stream");
        const std::string script = testing::brotli(k_script);
        // Without its last 3 bytes the stream never reaches its end. No other candidate exists for
        // this path, which leaves the entry page.
        m_files.add_raw("/assets/broken.js", script.substr(0, script.size() - 3));
    }
};

TEST_P(LookupAsset, ServesThePathWithItsFallbacks) {
    const LookupCase& c = GetParam();
    const AssetLookup result = lookup_asset(m_files.table(), c.path);
    // Stops the case here on a miss, since the next lines dereference the asset; the lookup's
    // error is printed instead.
    ASSERT_TRUE(result.asset.has_value()) << result.error;
    EXPECT_EQ(result.asset->bytes, *c.body);
    EXPECT_EQ(result.asset->mime_type, c.type);
}

// The type follows the requested path when that has a known extension: "/assets/index-Zz99.js" is
// not stored, so it gets the body of "/index.html" but stays "text/javascript". "/help/" loses its
// slash, finds no "/help" entry, and takes "/help.html" ahead of "/help/index.html". The last
// argument names each case by its first field, so these names must be unique and made of letters
// and digits.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, LookupAsset,
    ::testing::Values(
        LookupCase{"Root", "/", &k_index, "text/html"},
        LookupCase{"Empty", "", &k_index, "text/html"},
        LookupCase{"TwoSlashes", "//", &k_index, "text/html"},
        LookupCase{"WithoutExtension", "/index", &k_index, "text/html"},
        LookupCase{"TrailingSlash", "/index.html/", &k_index, "text/html"},
        LookupCase{"EncodedDot", "/index%2Ehtml", &k_index, "text/html"},
        LookupCase{"Script", "/assets/index-Ab12.js", &k_script, "text/javascript"},
        LookupCase{"EncodedScriptName", "/assets/index%2DAb12.js", &k_script, "text/javascript"},
        LookupCase{"MissingScriptKeepsScriptType", "/assets/index-Zz99.js", &k_index,
                   "text/javascript"},
        LookupCase{"DirectoryWithoutSlash", "/assets", &k_index, "text/html"},
        LookupCase{"DirectoryWithSlash", "/assets/", &k_index, "text/html"},
        LookupCase{"DoubledSlashInside", "/assets//index-Ab12.js", &k_script, "text/javascript"},
        LookupCase{"CorruptEntryFallsToHtmlCandidate", "/guide", &k_guide, "text/html"},
        LookupCase{"CorruptScriptFallsToEntryPage", "/assets/broken.js", &k_index,
                   "text/javascript"},
        LookupCase{"UnknownPageIsTheEntryPage", "/settings/profile", &k_index, "text/html"},
        LookupCase{"HtmlCandidateBeforeFolderIndex", "/help", &k_help_page, "text/html"},
        LookupCase{"HtmlCandidateBeforeFolderIndexWithSlash", "/help/", &k_help_page, "text/html"},
        LookupCase{"FolderIndexWhenNoHtmlCandidate", "/docs", &k_docs_folder, "text/html"}),
    [](const auto& info) { return std::string(info.param.name); });

// With no entry page to end on, the error names the path decoded and without its outer slashes:
// "/a%20b/" becomes "a b", and "/" becomes "index.html". In "/%FFx%C3" neither 0xFF nor the lone
// 0xC3 is valid UTF-8, so each turns into the replacement character, bytes EF BF BD.
TEST(LookupAsset, WithoutTheEntryPageAMissIsAnError) {
    MemoryAssets files;
    files.add("/assets/app.js", k_script);
    const struct {
        const char* path;
        const char* error;
    } cases[] = {{"/", "asset not found: index.html"},
                 {"/nothing", "asset not found: nothing"},
                 {"/a%20b/", "asset not found: a b"},
                 {"/%FFx%C3", "asset not found: \xEF\xBF\xBDx\xEF\xBF\xBD"}};
    for (const auto& c : cases) {
        const AssetLookup result = lookup_asset(files.table(), c.path);
        EXPECT_FALSE(result.asset.has_value()) << c.path;
        EXPECT_EQ(result.error, c.error);
    }
    EXPECT_EQ(lookup_asset(files.table(), "/assets/app.js").asset->bytes, k_script);
}

// Random bytes hardly compress, so the first entry is long on the compressed side. The second is
// small when stored but unpacks to 394,840 bytes, which strains the output side.
TEST(ReadAsset, StreamsContentsLargerThanTheBuffers) {
    // A fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 random(7);
    std::string noisy(200000, '\0');
    for (char& c : noisy) c = static_cast<char>(random());
    std::string repetitive;
    for (int i = 0; i < 50000; ++i) repetitive += "line " + std::to_string(i % 97) + "\n";
    MemoryAssets files;
    // The empty text goes through `add`, so it is a valid stream of no bytes and reads as "", not
    // as missing.
    files.add("/noisy.bin", noisy).add("/repetitive.txt", repetitive).add("/empty.txt", "");
    EXPECT_EQ(read_asset(files.table(), "/noisy.bin"), noisy);
    EXPECT_EQ(read_asset(files.table(), "/repetitive.txt"), repetitive);
    EXPECT_EQ(read_asset(files.table(), "/empty.txt"), "");
}

TEST(ReadAsset, DamagedStreamsReadAsMissing) {
    const std::string good = testing::brotli(std::string(10000, 'x') + "tail");
    MemoryAssets files;
    files.add_raw("/truncated", good.substr(0, good.size() - 2));
    // The stream itself is whole here; the bytes left over after its end are what make it
    // unreadable.
    files.add_raw("/trailing", good + "junk");
    // Zero stored bytes are not a brotli stream, unlike the compressed empty text in the test
    // above.
    files.add_raw("/empty", "");
    std::string flipped = good;
    // XOR with a mask other than zero is sure to change the byte. Brotli has no checksum of its
    // own, so the damaged stream may still decode.
    flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x5A);
    files.add_raw("/flipped", flipped);
    for (const char* key : {"/truncated", "/trailing", "/empty", "/missing"}) {
        EXPECT_EQ(read_asset(files.table(), key), std::nullopt) << key;
    }
    // A flipped byte either fails to decode or decodes to something else; never the original.
    EXPECT_NE(read_asset(files.table(), "/flipped"),
              std::optional<std::string>(std::string(10000, 'x') + "tail"));
    EXPECT_EQ(read_asset(AssetTable{}, "/index.html"), std::nullopt);
}

// Rows with a known extension have empty content, so the name alone decides, whatever its case.
// For "index", which has no extension, the content is examined past leading spaces or a UTF-8 byte
// order mark.
TEST(AssetMimeType, FollowsTheExtensionThenTheContent) {
    const struct {
        const char* path;
        const char* content;
        const char* type;
    } cases[] = {{"index.html", "", "text/html"},
                 {"a/b.JS", "", "text/javascript"},
                 {"style.css", "", "text/css"},
                 {"logo.svg", "", "image/svg+xml"},
                 {"data.bin", "", "application/octet-stream"},
                 {"index", "  <!DOCTYPE html><p>", "text/html"},
                 {"index", "\xEF\xBB\xBF<html>", "text/html"},
                 {"blob", "plain words", "application/octet-stream"},
                 {".hidden", "plain", "application/octet-stream"}};
    for (const auto& c : cases) EXPECT_EQ(asset_mime_type(c.path, c.content), c.type) << c.path;
}

}  // namespace
}  // namespace rizori

/*
 * Pins down the exact text that percent decoding, the JSON reader and writer, and the
 * launch-at-login entry must produce. Most cases are input and output pairs compared byte for
 * byte, so a change in escaping or number format shows up as a failure. The tests share no
 * fixtures, but the locale test changes process-wide state and has to put it back before it ends.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

#include "core/json.h"
#include "core/launch_at_login.h"
#include "core/text.h"

namespace rizori {
namespace {

TEST(PercentDecode, DecodesOnlyWellFormedEscapes) {
    // A malformed escape stays as typed. The explicit length 2 keeps the decoded NUL, where a
    // plain C string would stop at it.
    const std::pair<const char*, std::string> cases[] = {
        {"%41%2e%2F", "A./"}, {"%zz", "%zz"},     {"%4", "%4"},
        {"%", "%"},           {"a%20b%", "a b%"}, {"%00x", std::string("\0x", 2)}};
    for (const auto& [in, out] : cases) EXPECT_EQ(percent_decode(in), out) << in;
}

TEST(Json, RoundTripsWhatThePageSends) {
    const std::string text =
        R"({"event":"deep-link://new-url","handler":42,"list":[true,false,null,-1.5,"\u00e9\ud83d\ude00"],"o":{}})";
    const std::optional<Json> value = Json::parse(text);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(*value->find("handler")->as_number(), 42.0);
    EXPECT_EQ(value->dump(),
              "{\"event\":\"deep-link://"
              "new-url\",\"handler\":42,\"list\":[true,false,null,-1.5,"
              "\"\xC3\xA9\xF0\x9F\x98\x80\"],\"o\":{}}");
    EXPECT_EQ(Json::parse(value->dump()), value);
}

TEST(Json, RejectsMalformedText) {
    for (const char* bad : {"", "{", "[1,]", "{\"a\":}", "01", "1.", "-", "\"\\x\"", "\"a", "tru",
                            "[1] 2", "{'a':1}", "\"\x01\"", "1e", "NaN", "{\"a\" 1}"}) {
        EXPECT_EQ(Json::parse(bad), std::nullopt) << bad;
    }
    // Nesting has a limit somewhere between these depths; too deep a text must give nullopt rather
    // than exhaust the stack.
    EXPECT_EQ(Json::parse(std::string(64, '[') + std::string(64, ']')).has_value(), true);
    EXPECT_EQ(Json::parse(std::string(100000, '[') + std::string(100000, ']')), std::nullopt);
}

TEST(Json, EscapesOnOutputAndRepairsText) {
    EXPECT_EQ(Json("a\"b\\c\n\x01").dump(), R"("a\"b\\c\n\u0001")");
    EXPECT_EQ(Json("\xFF").dump(), "\"\xEF\xBF\xBD\"");
    // A lone surrogate has no UTF-8 form, so U+FFFD replaces it and the x after it survives.
    EXPECT_EQ(Json::parse(R"("\ud800x")")->dump(), "\"\xEF\xBF\xBDx\"");
    EXPECT_EQ(Json(3.0).dump(), "3");
    EXPECT_EQ(Json(0.1).dump(), "0.10000000000000001");
}

// The window toolkit takes the user's locale at start, and with it a decimal comma.
TEST(Json, WritesAPointWhateverTheLocale) {
    char dir[] = "/tmp/rizori-locale-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string build =
        "localedef -i de_DE -f UTF-8 " + std::string(dir) + "/de_DE.UTF-8 >/dev/null 2>&1";
    const bool built = std::system(build.c_str()) == 0;
    // Must precede setlocale, which looks here for the freshly built locale.
    setenv("LOCPATH", dir, 1);
    const bool comma = built && std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    // Dump while the comma locale is active, but assert only after cleanup, so neither a skip nor
    // a failure leaks the locale into later tests.
    const std::string dumped = Json(Json::Array{Json(1.5), Json(-0.25), Json(2.0)}).dump();
    std::setlocale(LC_NUMERIC, "C");
    unsetenv("LOCPATH");
    std::system(("rm -rf " + std::string(dir)).c_str());
    if (!comma) GTEST_SKIP() << "no locale with a decimal comma could be made here";
    EXPECT_EQ(dumped, "[1.5,-0.25,2]");
}

TEST(LaunchAtLogin, ExecQuotesThePathWhateverItHolds) {
    // Two layers of escaping add up: a quote becomes \" and then \\", while a percent sign is
    // doubled.
    const std::pair<const char*, const char*> cases[] = {
        {"/usr/bin/rizori", R"("/usr/bin/rizori")"},
        {"/opt/My Apps/rizori", R"("/opt/My Apps/rizori")"},
        {"/opt/a\"b$c`d/rizori", R"("/opt/a\\"b\\$c\\`d/rizori")"},
        {"/opt/back\\slash", R"("/opt/back\\\\slash")"},
        {"/opt/100%/rizori", R"("/opt/100%%/rizori")"},
        {"/opt/line\nbreak", R"("/opt/line\nbreak")"},
    };
    for (const auto& [path, exec] : cases) EXPECT_EQ(quote_exec_argument(path), exec) << path;
    const std::string entry = launch_at_login_entry("/opt/My Apps/rizori", {"--hidden"});
    EXPECT_EQ(entry.find("[Desktop Entry]\n"), 0u);
    EXPECT_NE(entry.find("\nExec=\"/opt/My Apps/rizori\" \"--hidden\"\n"), std::string::npos)
        << entry;
    EXPECT_NE(entry.find("\nName=Rizori\n"), std::string::npos);
    // A raw newline would end the Exec line and start another entry line.
    EXPECT_EQ(launch_at_login_entry("/a\nb", {}).find("\nb"), std::string::npos);
}

}  // namespace
}  // namespace rizori

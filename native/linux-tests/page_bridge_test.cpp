/*
 * Checks the bridge between the page and the native commands, from the page's address to the end
 * of a document's subscriptions. The early tests cover who may speak: the local origin, the
 * secret, and the two scripts, of which only the world script holds that secret. The next ones
 * follow a message through parse_bridge_call and its reply back through bridge_reply and
 * delivery_script. The last test runs a real CommandHost against a recording page, and shows that
 * DocumentListeners must see each call's outcome to be able to end the right subscriptions later.
 */
#include "linux/page_bridge.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/command_grant.h"

namespace rizori::linux_shell {
namespace {

struct OriginCase {
    const char* uri;
    bool local;
};

class LocalPage : public ::testing::TestWithParam<OriginCase> {};

// The refused addresses each differ from ours in one way: a longer host name, a port, a user part
// before the @, another host or another scheme. A plain prefix comparison would let several of
// them through.
TEST_P(LocalPage, OnlyOurSchemeAndHostCount) {
    EXPECT_EQ(is_local_page(GetParam().uri), GetParam().local) << GetParam().uri;
}

INSTANTIATE_TEST_SUITE_P(Uris, LocalPage,
                         ::testing::Values(OriginCase{"rizori-app://localhost/index.html", true},
                                           OriginCase{"rizori-app://localhost", true},
                                           OriginCase{"rizori-app://localhost/", true},
                                           OriginCase{"rizori-app://localhost?x", true},
                                           OriginCase{"RIZORI-APP://LOCALHOST/index.html", true},
                                           OriginCase{"rizori-app://localhost.evil.org/", false},
                                           OriginCase{"rizori-app://localhost:8080/", false},
                                           OriginCase{"rizori-app://localhost@evil.org/", false},
                                           OriginCase{"rizori-app://other/", false},
                                           OriginCase{"http://localhost/index.html", false},
                                           OriginCase{"http://127.0.0.1:1420/", false},
                                           OriginCase{"about:blank", false},
                                           OriginCase{"", false}));

// Two secrets made in a row must differ, so a constant or a value kept per process would fail
// here.
TEST(BridgeSecret, IsFreshLongAndComparedExactly) {
    const std::string a = make_bridge_secret();
    const std::string b = make_bridge_secret();
    EXPECT_EQ(a.size(), 64u);
    EXPECT_NE(a, b);
    EXPECT_TRUE(secret_matches(a, a));
    EXPECT_FALSE(secret_matches(a, b));
    // A 63-character prefix must not match, which rules out comparing only as many characters as
    // the shorter text has.
    EXPECT_FALSE(secret_matches(a, a.substr(0, 63)));
    EXPECT_FALSE(secret_matches(a, ""));
    EXPECT_FALSE(secret_matches("", "")) << "an empty secret never passes";
}

TEST(BridgeScript, OnlyTheWorldScriptKnowsTheSecretAndTheHandler) {
    const std::string world = bridge_world_script("feedface");
    EXPECT_NE(world.find("const secret = \"feedface\";"), std::string::npos);
    EXPECT_NE(world.find("handlers[\"rizoriIpc\"]"), std::string::npos);
    // A placeholder still present in the finished script means that its value was never filled in.
    for (const std::string& script : {world, bridge_page_script()}) {
        for (const char* placeholder : {"@SECRET@", "@HANDLER@", "@OFFER@", "@ASK@", "@INTERCEPT@",
                                        "@MAX_MESSAGE@", "@TOO_LARGE@"})
            EXPECT_EQ(script.find(placeholder), std::string::npos) << placeholder;
        // Both ends of the hand-over name the same events.
        EXPECT_NE(script.find("\"rizori-bridge-offer\""), std::string::npos);
        EXPECT_NE(script.find("\"rizori-bridge-ask\""), std::string::npos);
    }

    const std::string page = bridge_page_script();
    EXPECT_EQ(page.find("feedface"), std::string::npos);
    EXPECT_EQ(page.find("messageHandlers"), std::string::npos)
        << "the page's world has no handler to reach";
    // The option is written into the script as text, so the script compares two literals. With
    // "true" the early return is not taken and links are intercepted; with "false" it is.
    EXPECT_NE(page.find("if (\"true\" !== \"true\") return;"), std::string::npos);
    PageOptions quiet;
    quiet.intercept_links = false;
    EXPECT_NE(bridge_page_script(quiet).find("if (\"false\" !== \"true\") return;"),
              std::string::npos)
        << "without the opener's page script the interceptor stays off";
}

TEST(BridgeScript, HandsThePageItsNoticesAsOneJsonText) {
    EXPECT_NE(bridge_page_script().find(R"(notices: Object.freeze(JSON.parse("[]")))"),
              std::string::npos);
    // Quotes, a backslash and a placeholder's name in a folder's name stay text.
    PageOptions options;
    // The notice contains the name of a placeholder on purpose. If notices went in before that
    // placeholder was replaced, the folder's name would be changed in the text shown.
    options.notices = {R"(Can't write /home/a "b"\c@INTERCEPT@: no space left on device)",
                       "second"};
    const std::string script = bridge_page_script(options);
    // The text is escaped twice, once as JSON and once as a script string. A quote becomes \" and
    // then \\\", and a backslash becomes two and then four.
    EXPECT_NE(
        script.find(
            R"(JSON.parse("[\"Can't write /home/a \\\"b\\\"\\\\c@INTERCEPT@: no space left on device\",\"second\"]"))"),
        std::string::npos)
        << script.substr(script.find("notices:"), 200);
}

TEST(BridgeCall, ReadsTheRecordAndRefusesAnythingElse) {
    const std::optional<BridgeCall> call =
        parse_bridge_call(
            R"({"secret":"s","command":"plugin:window|show","args":{"label":"main"}})")
            .call;
    ASSERT_TRUE(call);
    EXPECT_EQ(call->secret, "s");
    EXPECT_EQ(call->command, "plugin:window|show");
    EXPECT_EQ(call->args, Json(Json::Object{{"label", Json("main")}}));

    // Only the command is required. A missing secret reads as an empty one, which secret_matches
    // refuses, and missing args read as an empty record.
    const std::optional<BridgeCall> bare =
        parse_bridge_call(R"({"command":"plugin:app|version"})").call;
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->secret, "");
    EXPECT_EQ(bare->args, Json(Json::Object{}));

    // Covers empty text, JSON that is no record, a command of the wrong type, a missing command
    // and text that is no JSON. All get the same error.
    for (const char* bad :
         {"", "null", "[]", "{\"command\":3}", "{\"secret\":\"s\"}", "not json"}) {
        const BridgeRead read = parse_bridge_call(bad);
        EXPECT_FALSE(read.call) << bad;
        EXPECT_EQ(read.error, "invalid message to the command bridge") << bad;
    }
}

TEST(BridgeCall, RefusesAMessageOver1MiBUnread) {
    // A valid call padded to the limit passes; one byte more is refused by its size alone,
    // also when it is no JSON at all (it is never parsed).
    const std::string head = R"({"command":"plugin:app|version","args":{"pad":")";
    const std::string tail = "\"}}";
    // The padding fills what head and tail leave free, so the whole message, not just the
    // argument, is 1024 * 1024 = 1048576 bytes.
    std::string at_limit = head + std::string(1048576 - head.size() - tail.size(), 'x') + tail;
    ASSERT_EQ(at_limit.size(), 1048576u);
    EXPECT_TRUE(parse_bridge_call(at_limit).call);
    const std::string over = head + std::string(1048577 - head.size() - tail.size(), 'x') + tail;
    // The braces are not valid JSON, so parsing them would give the "invalid message" error.
    // Getting the size error instead shows that the size is checked first.
    for (const std::string& text : {over, std::string(1048577, '{')}) {
        const BridgeRead read = parse_bridge_call(text);
        EXPECT_FALSE(read.call);
        EXPECT_EQ(read.error, "the message to the command bridge is larger than 1 MiB");
    }
    // Both scripts refuse it before it leaves the page, with the same words.
    for (const std::string& script : {bridge_world_script("s"), bridge_page_script()}) {
        // The scripts carry the same number and the same words as the parser, so a change to
        // either must be made on both sides.
        EXPECT_NE(script.find("Number(\"1048576\")"), std::string::npos);
        EXPECT_NE(script.find("\"the message to the command bridge is larger than 1 MiB\""),
                  std::string::npos);
    }
}

TEST(BridgeReply, IsTheRecordTheScriptReads) {
    // The expected texts fix the order of the keys too: "error" comes before "ok".
    EXPECT_EQ(bridge_reply(true, Json()), R"({"ok":true,"value":null})");
    EXPECT_EQ(bridge_reply(false, Json("Command x not allowed by ACL")),
              R"({"error":"Command x not allowed by ACL","ok":false})");
    // The guard makes the delivery do nothing in a document that has not defined the function. The
    // payload goes in as a JSON value, not as a quoted string.
    EXPECT_EQ(delivery_script(7, "{\"a\":1}"),
              "window.__rizoriIpcDeliver && window.__rizoriIpcDeliver(7, {\"a\":1});");
}

// Records what the host hands to page callbacks.
struct RecordingPage : PageChannel {
    // Callback ids in the order they were called; the tests clear it between events.
    std::vector<uint64_t> called;
    PlatformError call_page(std::string_view, uint64_t callback_id, const std::string&) override {
        called.push_back(callback_id);
        return std::nullopt;
    }
};

TEST(DocumentListeners, TheSubscriptionsOfADocumentEndWithIt) {
    const CommandGrant grant = make_command_grant();
    RecordingPage page;
    CommandFacilities facilities;
    facilities.page = &page;
    CommandHost host(grant, facilities);
    const CallOrigin origin{"main", "main", true};
    DocumentListeners listeners;
    // Does what a caller of the host has to do: invoke, then hand the same command, arguments and
    // outcome to note. Without the outcome a subscription's id would be unknown.
    const auto call = [&](std::string_view command, Json::Object args) {
        const Json json(std::move(args));
        const CommandOutcome outcome = host.invoke(command, json, origin);
        listeners.note(command, json, outcome);
        return outcome;
    };
    // The outcome's value is the event id, which unlisten needs; the handler is the page's own
    // callback number.
    const auto listen = [&](uint64_t handler) {
        return call("plugin:event|listen", {{"event", Json("deep-link://new-url")},
                                            {"target", Json(Json::Object{{"kind", Json("Any")}})},
                                            {"handler", Json(handler)}});
    };

    // The old page: two subscriptions, one of which it ended itself.
    ASSERT_TRUE(listen(11).ok);
    const CommandOutcome second = listen(12);
    ASSERT_TRUE(second.ok);
    ASSERT_TRUE(call("plugin:event|unlisten",
                     {{"event", Json("deep-link://new-url")}, {"eventId", second.value}})
                    .ok);
    EXPECT_EQ(listeners.size(), 1u) << "an unlistened subscription is not kept";
    // A refused call notes nothing.
    listeners.note("plugin:event|listen", Json(Json::Object{{"handler", Json(13)}}),
                   CommandOutcome::failure("Command plugin:event|listen not allowed by ACL"));
    EXPECT_EQ(listeners.size(), 1u);

    (void)host.emit("deep-link://new-url", "[\"rizori://a\"]");
    // Handler 12 was unlistened, so only 11 hears the event.
    EXPECT_EQ(page.called, std::vector<uint64_t>{11});

    // A new document loads: the old page's subscriptions go, the new page's own ones work.
    listeners.drop(host, origin);
    EXPECT_EQ(listeners.size(), 0u);
    // Cleared so that the next check sees only calls made after the drop.
    page.called.clear();
    (void)host.emit("deep-link://new-url", "[\"rizori://b\"]");
    EXPECT_TRUE(page.called.empty()) << "no event reaches a listener of a page that is gone";
    // The same origin can subscribe again, so drop ends the old subscriptions without barring the
    // origin.
    ASSERT_TRUE(listen(21).ok);
    (void)host.emit("deep-link://new-url", "[\"rizori://c\"]");
    EXPECT_EQ(page.called, std::vector<uint64_t>{21});
}

}  // namespace
}  // namespace rizori::linux_shell

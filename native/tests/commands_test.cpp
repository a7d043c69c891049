/*
 * Drives `CommandHost` as a page would: a command name and JSON arguments go in with the caller's
 * origin, and an outcome comes back. The real grant is used, while the desktop side is replaced by
 * fakes that record what reached them and answer as told. Most tests use the form of `invoke` that
 * returns its outcome; one passes a callback to follow commands whose answer comes later. Messages
 * to the page, whether events or shortcut presses, end up as text in `FakePage`, where their order
 * and exact wording are compared.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/commands.h"
#include "fakes.h"

namespace rizori {
namespace {

using testing::FakeApp;

class FakePage : public PageChannel {
  public:
    PlatformError call_page(std::string_view window, uint64_t id,
                            const std::string& payload) override {
        // Recorded as "main #7 {...}": window, handler number, payload. The tests compare this
        // text, and one of them cuts it at fixed positions, so a change of format breaks them.
        calls.push_back(std::string(window) + " #" + std::to_string(id) + " " + payload);
        return std::nullopt;
    }
    std::vector<std::string> calls;
};

// Records the attempt before answering, so a failed opening is listed as well. `done` is called
// within `open`, which lets the host return the outcome at once.
class FakeOpener : public Opener {
  public:
    void open(const std::string& address, const std::optional<std::string>& program,
              Completion done) override {
        opened.push_back(address + (program ? " with " + *program : ""));
        done(error);
    }
    std::vector<std::string> opened;
    PlatformError error;
};

// Holds a single entry as text; no entry means that launch at login is off. Each call is answered
// before it returns.
class FakeStore : public LaunchAtLoginStore {
  public:
    void read(std::function<void(std::optional<std::string>)> done) override { done(entry); }
    void write(const std::string& e, Completion done) override {
        entry = e;
        done(std::nullopt);
    }
    void remove(Completion done) override {
        entry.reset();
        done(std::nullopt);
    }
    std::optional<std::string> entry;
};

// Answers only when the test says so, as a desktop service that takes its time.
class FakeNotifier : public Notifier {
  public:
    bool permission_granted() override { return granted; }
    void notify(const std::string& title, const std::string& body, Completion done) override {
        shown.push_back(title + "/" + body);
        // A kept completion stays unanswered until the test calls it from `waiting`, in whatever
        // order it likes.
        if (answer_later)
            waiting.push_back(std::move(done));
        else
            done(std::nullopt);
    }
    bool granted = true;
    bool answer_later = false;
    std::vector<std::string> shown;
    std::vector<Completion> waiting;
};

class FakeShortcuts : public GlobalShortcuts {
  public:
    PlatformError register_shortcut(
        const std::string& accelerator,
        std::function<void(uint32_t, ShortcutState)> on_event) override {
        // A refused shortcut stores no handler, so nothing can fire for it later.
        if (accelerator == taken) return "shortcut " + accelerator + " is already taken";
        // Keeps the host's callback so that a test can play the key press itself.
        handlers[accelerator] = std::move(on_event);
        return std::nullopt;
    }
    PlatformError unregister_shortcut(const std::string& accelerator) override {
        handlers.erase(accelerator);
        return std::nullopt;
    }
    std::map<std::string, std::function<void(uint32_t, ShortcutState)>> handlers;
    std::string taken;
};

class CommandHostTest : public ::testing::Test {
  protected:
    // The window must exist before a command can address it by the label "main".
    CommandHostTest() : m_host(m_grant, facilities()) { m_app.add_window("main"); }

    // Hands out addresses of the fakes, which must outlive any host built from them. It is a
    // function so that a test can build a second host on the same fakes.
    CommandFacilities facilities() {
        CommandFacilities f;
        f.app = &m_app;
        f.page = &m_page;
        f.opener = &m_opener;
        f.launch_at_login = &m_store;
        f.notifier = &m_notifier;
        f.shortcuts = &m_shortcuts;
        // The space is deliberate: it makes the launch entry need quotes around the path.
        f.program_path = "/opt/My Apps/rizori";
        return f;
    }

    // Expects the answer by the time `invoke` returns. The arguments must be valid JSON, since the
    // parse result is dereferenced unchecked. `window` is the caller's label, not the window that
    // the command acts on.
    CommandOutcome call(const std::string& name, const std::string& args_json, bool local = true,
                        const std::string& window = "main") {
        return m_host.invoke(name, *Json::parse(args_json), CallOrigin{window, window, local});
    }

    CommandGrant m_grant = make_command_grant();
    FakeApp m_app;
    FakePage m_page;
    FakeOpener m_opener;
    FakeStore m_store;
    FakeNotifier m_notifier;
    FakeShortcuts m_shortcuts;
    // Must stay the last member. Members are initialised in the order they are declared, and this
    // one is built from the grant and the fakes above; it is also destroyed first, while they
    // still exist.
    CommandHost m_host;
};

// `window` and `local` describe the caller; the window acted on is "main" in every case.
struct CrossCase {
    const char* command;
    const char* window;
    bool local;
    const char* error;  // "" when the call succeeds
};

class CommandCross : public CommandHostTest, public ::testing::WithParamInterface<CrossCase> {};

TEST_P(CommandCross, AnswersWithTheExactText) {
    const CrossCase& c = GetParam();
    // The label argument is valid in every row, so a refusal comes from the caller or the name and
    // not from a missing window.
    const CommandOutcome out = call(c.command, R"({"label":"main"})", c.local, c.window);
    EXPECT_EQ(out.ok, std::string(c.error).empty());
    EXPECT_EQ(out.error, c.error);
}

// Joins string literals at compile time, because the cases hold plain `const char*`.
#define REFUSED(name) "Command " name " not allowed by ACL"
// The grant is consulted before the command is looked up. `menu|popup` is granted but not
// implemented, so "main" hears "not found", while another window or a remote page gets the refusal
// and does not learn that the command is absent. `window|close` is not granted to anyone and is
// refused in all four combinations.
INSTANTIATE_TEST_SUITE_P(
    GrantedUngrantedUnimplemented, CommandCross,
    ::testing::Values(
        CrossCase{"plugin:window|show", "main", true, ""},
        CrossCase{"plugin:window|show", "other", true, REFUSED("plugin:window|show")},
        CrossCase{"plugin:window|show", "main", false, REFUSED("plugin:window|show")},
        CrossCase{"plugin:window|show", "other", false, REFUSED("plugin:window|show")},
        CrossCase{"plugin:menu|popup", "main", true, "Command plugin:menu|popup not found"},
        CrossCase{"plugin:menu|popup", "other", true, REFUSED("plugin:menu|popup")},
        CrossCase{"plugin:menu|popup", "main", false, REFUSED("plugin:menu|popup")},
        CrossCase{"plugin:menu|popup", "other", false, REFUSED("plugin:menu|popup")},
        CrossCase{"plugin:event|emit", "main", true, "Command plugin:event|emit not found"},
        CrossCase{"plugin:window|close", "main", true, REFUSED("plugin:window|close")},
        CrossCase{"plugin:window|close", "other", true, REFUSED("plugin:window|close")},
        CrossCase{"plugin:window|close", "main", false, REFUSED("plugin:window|close")},
        CrossCase{"plugin:window|close", "other", false, REFUSED("plugin:window|close")}));

TEST_F(CommandHostTest, UnknownGroupIsNotFoundAsAPlugin) {
    CommandGrant grant = make_command_grant();
    // Borrows the entries of a granted command so that the call passes the grant and gets as far
    // as the lookup. The error then names the group, not the whole command.
    grant.allowed["plugin:nothing|x"] = grant.allowed.at("plugin:window|show");
    CommandHost host(grant, facilities());
    EXPECT_EQ(host.invoke("plugin:nothing|x", {}, {"main", "main", true}).error,
              "plugin nothing not found");
}

TEST_F(CommandHostTest, OpenUrlChecksTheScopeBeforeOpening) {
    EXPECT_TRUE(call("plugin:opener|open_url", R"({"url":"https://example.com/auth?x=1"})").ok);
    EXPECT_EQ(call("plugin:opener|open_url", R"({"url":"mailto:a@example.com"})").error,
              "Not allowed to open url mailto:a@example.com");
    EXPECT_EQ(call("plugin:opener|open_url", R"({"url":"tel:1","with":"dialer"})").error,
              "Not allowed to open url tel:1 with dialer");
    // Without an address there is nothing to check or open, so the call fails.
    EXPECT_FALSE(call("plugin:opener|open_url", R"({})").ok);
    // Just the first address got here: the two refused calls and the one without an address ended
    // before the opener.
    EXPECT_EQ(m_opener.opened, std::vector<std::string>{"https://example.com/auth?x=1"});
    // From here on the opener fails, and its text must reach the page unchanged.
    m_opener.error = "no handler";
    EXPECT_EQ(call("plugin:opener|open_url", R"({"url":"http://x.example"})").error, "no handler");
}

TEST_F(CommandHostTest, ListenersReceiveEmittedEventsUntilUnlistened) {
    const CommandOutcome first =
        call("plugin:event|listen",
             R"({"event":"deep-link://new-url","target":{"kind":"Any"},"handler":7})");
    ASSERT_TRUE(first.ok);
    // A second listener on another event, which must not appear among the calls after the emit.
    ASSERT_TRUE(
        call("plugin:event|listen", R"({"event":"other","target":{"kind":"Any"},"handler":8})").ok);
    // The answer is false when a listener gets the event, and also when the event is held for
    // later, as the next test shows.
    EXPECT_FALSE(m_host.emit("deep-link://new-url", R"(["rizori://oauth-done"])"));
    EXPECT_EQ(
        m_page.calls,
        std::vector<std::string>{
            R"(main #7 {"event":"deep-link://new-url","id":1,"payload":["rizori://oauth-done"]})"});
    // The value returned by `listen` is the subscription's id, the same one that the delivered
    // message carries as "id":1. It is not the handler number 7.
    const std::string unlisten =
        R"({"event":"deep-link://new-url","eventId":)" + first.value.dump() + "}";
    EXPECT_TRUE(call("plugin:event|unlisten", unlisten).ok);
    m_page.calls.clear();
    m_host.emit("deep-link://new-url", "[]");
    EXPECT_TRUE(m_page.calls.empty());
    // The handler has to be a JSON number; the same digits in a string are refused.
    EXPECT_FALSE(call("plugin:event|listen", R"({"event":"x","handler":"7"})").ok);
}

TEST_F(CommandHostTest, EventsBeforeThePagesFirstListenerAreHeldAndHandedOverOnce) {
    const std::string link_event = "deep-link://new-url";
    // Returns the new subscription's id as JSON text, ready to be pasted into the arguments of
    // `unlisten`.
    const auto listen = [&](const std::string& event, int handler) {
        const CommandOutcome outcome =
            call("plugin:event|listen", R"({"event":")" + event +
                                            R"(","target":{"kind":"Any"},"handler":)" +
                                            std::to_string(handler) + "}");
        EXPECT_TRUE(outcome.ok);
        return outcome.value.dump();
    };
    const auto unlisten = [&](const std::string& id) {
        EXPECT_TRUE(call("plugin:event|unlisten",
                         R"({"event":")" + link_event + R"(","eventId":)" + id + "}")
                        .ok);
    };
    // "#handler payload" of each call the page got since the last look.
    const auto delivered = [&] {
        std::vector<std::string> out;
        for (const std::string& c : m_page.calls)
            out.push_back(c.substr(5, c.find(' ', 5) - 5) + " " +
                          c.substr(c.find("\"payload\":") + 10, std::string::npos));
        // Each look starts afresh, so an empty list means that nothing has arrived since the one
        // before.
        m_page.calls.clear();
        return out;
    };
    using List = std::vector<std::string>;

    // Nobody listens yet, as when a link starts the program before its page has loaded. Both
    // events must wait, in order.
    EXPECT_FALSE(m_host.emit(link_event, R"(["rizori://a"])"));
    EXPECT_FALSE(m_host.emit(link_event, R"(["rizori://b"])"));
    EXPECT_EQ(delivered(), List{});
    listen("other", 5);
    EXPECT_EQ(delivered(), List{}) << "a listener of another event takes none of them";

    // The held events are delivered during this call, oldest first, with no further emit.
    const std::string first = listen(link_event, 7);
    EXPECT_EQ(delivered(), (List{R"(#7 ["rizori://a"]})", R"(#7 ["rizori://b"]})"}));
    const std::string second = listen(link_event, 9);
    EXPECT_EQ(delivered(), List{}) << "handed over once, to the first listener only";
    // With two listeners and nothing held, one emit reaches both, in the order they subscribed.
    m_host.emit(link_event, R"(["rizori://c"])");
    EXPECT_EQ(delivered(), (List{R"(#7 ["rizori://c"]})", R"(#9 ["rizori://c"]})"}));

    // Once the page has listened, an event while nobody listens is not kept for later.
    unlisten(first);
    unlisten(second);
    m_host.emit(link_event, R"(["rizori://dropped"])");
    const std::string third = listen(link_event, 10);
    EXPECT_EQ(delivered(), List{});

    // A new document is a new page (its window ends the old one's subscriptions): held again,
    // and kept across a document that never listened.
    unlisten(third);
    // The subscription is ended first by hand, as the window would do it; this call then makes the
    // host hold events again.
    m_host.page_replaced();
    m_host.emit(link_event, R"(["rizori://d"])");
    // No listener came between the two replacements, so "d" must survive this one and arrive ahead
    // of "e".
    m_host.page_replaced();
    m_host.emit(link_event, R"(["rizori://e"])");
    listen(link_event, 11);
    EXPECT_EQ(delivered(), (List{R"(#11 ["rizori://d"]})", R"(#11 ["rizori://e"]})"}));
}

TEST_F(CommandHostTest, HeldEventsAreBoundedOldestFirstOut) {
    // Goes two past the limit. The payloads run from 0 to 257, so 0 and 1 are pushed out and the
    // 256 from 2 to 257 remain.
    for (size_t i = 0; i < CommandHost::k_max_held_events + 2; ++i)
        m_host.emit("deep-link://new-url", "[" + std::to_string(i) + "]");
    ASSERT_TRUE(call("plugin:event|listen",
                     R"({"event":"deep-link://new-url","target":{"kind":"Any"},"handler":7})")
                    .ok);
    // Must hold before `front()` and `back()` are used, which would be undefined on an empty list.
    ASSERT_EQ(m_page.calls.size(), CommandHost::k_max_held_events);
    EXPECT_NE(m_page.calls.front().find("\"payload\":[2]}"), std::string::npos);
    EXPECT_NE(m_page.calls.back().find("\"payload\":[257]}"), std::string::npos);
}

TEST_F(CommandHostTest, WindowRequestsReachTheNamedWindow) {
    EXPECT_TRUE(call("plugin:window|show", R"({"label":"main"})").ok);
    EXPECT_TRUE(call("plugin:window|set_focus", R"({"label":"main"})").ok);
    EXPECT_EQ(m_app.journal, (std::vector<std::string>{"show main", "focus main"}));
    // The caller is still "main" and so passes the grant; it is the target label that cannot be
    // found.
    EXPECT_EQ(call("plugin:window|show", R"({"label":"gone"})").error, "window not found");
    // The fixture's "main" is the only window, so it is the front one. Its own error text is
    // passed on to the page.
    m_app.windows.front()->focus_error = "refused";
    EXPECT_EQ(call("plugin:window|set_focus", R"({"label":"main"})").error, "refused");
}

TEST_F(CommandHostTest, ShortcutChannelNumbersItsMessages) {
    // The number after "__CHANNEL__:" is the page's handler, so the messages go to #12.
    ASSERT_TRUE(call("plugin:global-shortcut|register",
                     R"({"shortcuts":["CommandOrControl+Shift+Space"],"handler":"__CHANNEL__:12"})")
                    .ok);
    // Refers into the fake's map, so it must not be used once the shortcut is unregistered below,
    // which erases the entry.
    auto& on_event = m_shortcuts.handlers.at("CommandOrControl+Shift+Space");
    // Each message on the channel carries the next index, from 0, so press and release get 0 and
    // 1. The 3 is passed through as the shortcut's id.
    on_event(3, ShortcutState::pressed);
    on_event(3, ShortcutState::released);
    EXPECT_EQ(
        m_page.calls,
        (std::vector<std::string>{
            R"(main #12 {"index":0,"message":{"id":3,"shortcut":"CommandOrControl+Shift+Space","state":"Pressed"}})",
            R"(main #12 {"index":1,"message":{"id":3,"shortcut":"CommandOrControl+Shift+Space","state":"Released"}})"}));
    EXPECT_TRUE(call("plugin:global-shortcut|unregister",
                     R"({"shortcuts":["CommandOrControl+Shift+Space"]})")
                    .ok);
    EXPECT_TRUE(m_shortcuts.handlers.empty());

    m_shortcuts.taken = "Alt+Q";
    EXPECT_EQ(call("plugin:global-shortcut|register",
                   R"({"shortcuts":["Alt+Q"],"handler":"__CHANNEL__:1"})")
                  .error,
              "shortcut Alt+Q is already taken");
    // In turn: a handler without the channel prefix, a prefix without a number, shortcuts that are
    // not a list, and a list element that is not a string.
    for (const char* bad : {R"({"shortcuts":["A"],"handler":"12"})",
                            R"({"shortcuts":["A"],"handler":"__CHANNEL__:"})",
                            R"({"shortcuts":"A","handler":"__CHANNEL__:1"})",
                            R"({"shortcuts":[1],"handler":"__CHANNEL__:1"})"}) {
        EXPECT_FALSE(call("plugin:global-shortcut|register", bad).ok) << bad;
    }
}

// The state is read back from the store each time: no entry is false, a written one is true, and
// disabling removes the entry altogether. The quotes keep "/opt/My Apps/rizori" one program path;
// without them the Exec line would split at the space.
TEST_F(CommandHostTest, LaunchAtLoginWritesAQuotedEntry) {
    EXPECT_EQ(call("plugin:autostart|is_enabled", "{}").value, Json(false));
    EXPECT_TRUE(call("plugin:autostart|enable", "{}").ok);
    ASSERT_TRUE(m_store.entry.has_value());
    EXPECT_NE(m_store.entry->find("Exec=\"/opt/My Apps/rizori\"\n"), std::string::npos)
        << *m_store.entry;
    EXPECT_EQ(call("plugin:autostart|is_enabled", "{}").value, Json(true));
    EXPECT_TRUE(call("plugin:autostart|disable", "{}").ok);
    EXPECT_EQ(m_store.entry, std::nullopt);
}

TEST_F(CommandHostTest, NotificationsFollowThePermission) {
    EXPECT_EQ(call("plugin:notification|is_permission_granted", "{}").value, Json(true));
    EXPECT_EQ(call("plugin:notification|request_permission", "{}").value, Json("granted"));
    EXPECT_TRUE(call("plugin:notification|notify", R"({"options":{"title":"T","body":"B"}})").ok);
    // Options without a title fail, and the final check shows that this call did not get to the
    // notifier.
    EXPECT_FALSE(call("plugin:notification|notify", R"({"options":{}})").ok);
    // The answer follows the notifier's current state and is not remembered from the earlier
    // request.
    m_notifier.granted = false;
    EXPECT_EQ(call("plugin:notification|request_permission", "{}").value, Json("denied"));
    EXPECT_EQ(m_notifier.shown, std::vector<std::string>{"T/B"});
}

TEST_F(CommandHostTest, ACommandThatWaitsOnTheDesktopAnswersWhenItIsDone) {
    m_notifier.answer_later = true;
    const CallOrigin main{"main", "main", true};
    std::vector<std::string> answers;
    const auto record = [&](CommandOutcome out) { answers.push_back(out.ok ? "ok" : out.error); };
    // The callback form returns without an outcome in hand; `record` runs when the notifier calls
    // its completion.
    m_host.invoke("plugin:notification|notify", *Json::parse(R"({"options":{"title":"A"}})"), main,
                  record);
    m_host.invoke("plugin:notification|notify", *Json::parse(R"({"options":{"title":"B"}})"), main,
                  record);
    // Meanwhile every other command answers at once.
    EXPECT_TRUE(call("plugin:window|show", R"({"label":"main"})").ok);
    EXPECT_EQ(answers, std::vector<std::string>{});
    ASSERT_EQ(m_notifier.waiting.size(), 2u);
    // Answered in reverse order, so each completion must carry its own caller's answer; a shared
    // or queued one would mix up the two results.
    m_notifier.waiting[1]("the notification service did not answer");
    m_notifier.waiting[0](std::nullopt);
    EXPECT_EQ(answers, (std::vector<std::string>{"the notification service did not answer", "ok"}));
    // A caller that needs the answer at once learns that it is not there yet.
    EXPECT_EQ(call("plugin:notification|notify", R"({"options":{"title":"C"}})").error,
              "command plugin:notification|notify has not finished");
}

TEST_F(CommandHostTest, CurrentLinkIsNullUntilALinkArrives) {
    EXPECT_TRUE(call("plugin:deep-link|get_current", "{}").value.is_null());
    // "p" stands where the program's name would be and is not taken for a link. The current link
    // comes back as a list, even for one.
    m_app.links->accept_arguments({"p", "rizori://oauth-done"});
    EXPECT_EQ(call("plugin:deep-link|get_current", "{}").value.dump(),
              R"(["rizori://oauth-done"])");
}

TEST(CommandHostMissing, FacilitiesAbsentFailPlainly) {
    const CommandGrant grant = make_command_grant();
    CommandHost host(grant, CommandFacilities{});
    const CallOrigin main{"main", "main", true};
    // All five names are granted and the origin is the local "main", so each failure comes from
    // the absent facility and not from the grant. The shared arguments include an address that the
    // scope allows, which takes `open_url` past its check to the missing opener.
    for (const char* name :
         {"plugin:autostart|is_enabled", "plugin:notification|notify", "plugin:window|show",
          "plugin:opener|open_url", "plugin:global-shortcut|register"}) {
        const CommandOutcome out =
            host.invoke(name, *Json::parse(R"({"label":"main","url":"https://a.example"})"), main);
        EXPECT_FALSE(out.ok) << name;
        EXPECT_FALSE(out.error.empty()) << name;
    }
    // Reading the current link is the exception: with no app behind it the answer is null, the
    // same as when no link has arrived.
    EXPECT_TRUE(host.invoke("plugin:deep-link|get_current", {}, main).value.is_null());
}

}  // namespace
}  // namespace rizori

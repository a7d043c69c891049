/*
 * Tests the shell's reactions and its start-up against fakes. A second start, whether called
 * directly or decoded from a hand-over message, may emit a link and then brings up the main
 * window; the tray menu leads to the same window or to an exit. run_app registers its parts with a
 * framework, builds the context on a separate thread and then runs, and its failures are checked
 * by exit code and printed text. The fakes keep the handlers they are given, so tests can fire
 * them by hand.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "asset_fixture.h"
#include "core/hand_over.h"
#include "core/shell.h"
#include "fakes.h"

namespace rizori {
namespace {

using namespace std::string_literals;
using testing::FakeApp;
using Journal = std::vector<std::string>;

// The scheme is in lower case here although the test passes it in capitals, because the link is
// emitted in its normalized form.
const std::string k_emit_link =
    R"(emit deep-link://new-url ["rizori://oauth-done?account_connected=1"])";

TEST(SecondInstance, EmitsTheLinkThenShowsAndFocusesMain) {
    FakeApp app;
    // Added ahead of "main" so that taking the first window, instead of looking it up by label,
    // would fail the test.
    app.add_window("other");
    app.add_window("main");
    on_second_instance(app, {"/opt/rizori", "RIZORI://oauth-done?account_connected=1"}, "/home/me");
    EXPECT_EQ(app.journal, (Journal{k_emit_link, "show main", "focus main"}));
    // The link is also kept in the service, where a later request for the current link finds it.
    EXPECT_EQ(app.links->current(),
              std::vector<std::string>{"rizori://oauth-done?account_connected=1"});
}

// One second start: its arguments, whether a main window and a link service exist, and the
// complete journal expected afterwards.
struct SecondStartCase {
    const char* name;
    std::vector<std::string> args;
    bool with_window;
    bool with_links;
    Journal journal;
};

class SecondStart : public ::testing::TestWithParam<SecondStartCase> {};

TEST_P(SecondStart, AlwaysBringsTheWindowUpWhenThereIsOne) {
    const SecondStartCase& c = GetParam();
    FakeApp app(c.with_links);
    if (c.with_window) app.add_window("main");
    on_second_instance(app, c.args, "");
    EXPECT_EQ(app.journal, c.journal);
}

// Emitting and raising the window do not depend on each other. Arguments without an acceptable
// link still bring the window up, a missing window does not hold back the link, and a missing link
// service only drops the emit.
INSTANTIATE_TEST_SUITE_P(
    Cases, SecondStart,
    ::testing::Values(
        SecondStartCase{"NoArgument", {"/p"}, true, true, {"show main", "focus main"}},
        SecondStartCase{
            "LinkAndExtra", {"/p", "rizori://x", "y"}, true, true, {"show main", "focus main"}},
        SecondStartCase{
            "WebAddress", {"/p", "https://example.com"}, true, true, {"show main", "focus main"}},
        SecondStartCase{"NoWindowStillEmits",
                        {"/p", "rizori://x"},
                        false,
                        true,
                        {R"(emit deep-link://new-url ["rizori://x"])"}},
        SecondStartCase{"NoWindowNoLink", {"/p"}, false, true, {}},
        SecondStartCase{"LinkServiceNotConfigured",
                        {"/p", "rizori://x"},
                        true,
                        false,
                        {"show main", "focus main"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Neither a failed emit nor a failed show may cut the sequence short: focus is still requested and
// the link is still stored.
TEST(SecondInstance, FailedRequestsAreIgnoredAndFocusStillAsked) {
    FakeApp app;
    auto& window = app.add_window("main");
    window.show_error = "cannot show";
    app.emit_error = "no page";
    on_second_instance(app, {"/p", "rizori://x"}, "");
    EXPECT_EQ(app.journal,
              (Journal{R"(emit deep-link://new-url ["rizori://x"])", "show main", "focus main"}));
    EXPECT_EQ(app.links->current(), std::vector<std::string>{"rizori://x"});
}

// Sends one message in the current form, one in the legacy form with bars, and one with an unknown
// tag. The third is well formed apart from its tag, so the tag alone must cause it to be dropped
// without raising the window.
TEST(SecondInstance, HandOverMessageReachesTheHandler) {
    FakeApp app;
    app.add_window("main");
    on_hand_over_message(app, k_hand_over_tag, encode_hand_over("/cwd", {"/p", "rizori://a"}));
    on_hand_over_message(app, k_legacy_hand_over_tag, "/cwd|/p|rizori://b");
    on_hand_over_message(app, 7, "/cwd\0/p\0rizori://c"s);
    EXPECT_EQ(app.journal,
              (Journal{R"(emit deep-link://new-url ["rizori://a"])", "show main", "focus main",
                       R"(emit deep-link://new-url ["rizori://b"])", "show main", "focus main"}));
}

// The near misses cover a shorter id, a longer one, another letter case and a trailing blank; none
// of them may trigger anything.
TEST(TrayMenu, ComparesIdsByteForByte) {
    const struct {
        const char* id;
        Journal journal;
    } cases[] = {{"show", {"show main", "focus main"}},
                 {"quit", {"exit 0"}},
                 {"sho", {}},
                 {"showx", {}},
                 {"Show", {}},
                 {"qui", {}},
                 {"quit ", {}},
                 {"", {}}};
    for (const auto& c : cases) {
        // A new app for each row keeps the journal of one id out of the next comparison.
        FakeApp app;
        app.add_window("main");
        on_tray_menu_event(app, c.id);
        EXPECT_EQ(app.journal, c.journal) << "id '" << c.id << "'";
    }
    // Without a main window "show" has nothing to act on and must simply do nothing.
    FakeApp empty;
    on_tray_menu_event(empty, "show");
    EXPECT_TRUE(empty.journal.empty());
}

// Copies the options it receives, so a test can inspect the menu and call its event handler after
// create has returned.
class FakeTray : public Tray {
  public:
    PlatformError create(const TrayOptions& s) override {
        options = s;
        return error;
    }
    TrayOptions options;
    PlatformError error;
};

TEST(SetupTray, BuildsTheTwoItemMenuWithTheWindowIcon) {
    FakeApp app;
    app.add_window("main");
    FakeTray tray;
    // Two pixels by one at four bytes each, hence 8 bytes.
    const Icon icon{2, 1, std::vector<uint8_t>(8, 0xFF)};
    const SetupOutcome outcome = setup_tray(app, tray, icon);
    EXPECT_EQ(setup_failure_text(outcome), std::nullopt);
    // Stops the test on a wrong size, because the checks below index the menu directly.
    ASSERT_EQ(tray.options.menu.size(), 2u);
    EXPECT_EQ(tray.options.menu[0].id, "show");
    EXPECT_EQ(tray.options.menu[0].text, "Show Rizori");
    EXPECT_EQ(tray.options.menu[1].id, "quit");
    EXPECT_EQ(tray.options.menu[1].text, "Quit");
    EXPECT_TRUE(tray.options.menu[0].enabled && tray.options.menu[1].enabled);
    EXPECT_EQ(tray.options.icon.rgba, icon.rgba);
    // Fires the stored handler as a click would, which proves that the menu is connected to the
    // app and not merely described.
    tray.options.on_menu_event(app, "quit");
    EXPECT_EQ(app.journal, Journal{"exit 0"});
}

// Each cause has its own text: a missing icon gives just "window icon", while a tray error is
// wrapped in the set-up prefix. A window failure uses the shorter prefix without the part about
// the hook.
TEST(SetupTray, FailureTexts) {
    FakeApp app;
    FakeTray tray;
    EXPECT_EQ(setup_failure_text(setup_tray(app, tray, std::nullopt)), "window icon");
    tray.error = "no notification area";
    EXPECT_EQ(setup_failure_text(setup_tray(app, tray, Icon{1, 1, {0, 0, 0, 0}})),
              "Failed to setup app: error encountered during setup hook: no notification area");
    EXPECT_EQ(window_failure_text("no web view"), "Failed to setup app: no web view");
}

// Logs each registration in order and returns a preset result from run instead of starting an
// event loop.
class FakeFramework : public Framework {
  public:
    void register_single_instance(SecondInstanceHandler h) override {
        journal.push_back("single-instance");
        second_instance = std::move(h);
    }
    void register_deep_link(std::vector<std::string> schemes) override {
        // Logs the first scheme and the number of schemes, so an unexpected extra one changes the
        // line. An empty list would throw at at(0).
        journal.push_back("deep-link " + schemes.at(0) + " of " + std::to_string(schemes.size()));
    }
    void register_opener(bool open_links) override {
        journal.push_back(open_links ? "opener+links" : "opener");
    }
    void register_global_shortcut() override { journal.push_back("global-shortcut"); }
    void register_notification() override { journal.push_back("notification"); }
    void register_launch_at_login(std::vector<std::string> args) override {
        journal.push_back("launch-at-login " + std::to_string(args.size()));
    }
    void install_setup(SetupStep step) override {
        journal.push_back("setup");
        setup = std::move(step);
    }
    RunResult run(AppContext context) override {
        // The identifier is read from the context, so this line also shows that the built context
        // is the one passed to run.
        journal.push_back("run " + context.config.identifier);
        return result;
    }
    Journal journal;
    SecondInstanceHandler second_instance;
    SetupStep setup;
    RunResult result;
};

// The journal fixes the whole order, from single-instance first to run last. A registration that
// is added, dropped or moved has to be changed here as well.
TEST(RunApp, RegistersInOrderThenRuns) {
    FakeFramework framework;
    framework.result.exit_code = 0;
    std::ostringstream err;
    testing::MemoryAssets files;
    EXPECT_EQ(run_app(framework, err, files.table(), nullptr), 0);
    EXPECT_EQ(framework.journal, (Journal{"single-instance", "deep-link rizori of 1",
                                          "opener+links", "global-shortcut", "notification",
                                          "launch-at-login 0", "setup", "run app.rizori.desktop"}));
    EXPECT_EQ(err.str(), "");

    FakeApp app;
    app.add_window("main");
    // Calls the handler that run_app registered, to show that it is connected to the second-start
    // behaviour.
    framework.second_instance(app, {"/p"}, "/cwd");
    EXPECT_EQ(app.journal, (Journal{"show main", "focus main"}));
}

// A failed run and a failed context build both end with 101, but only the build failure stops
// before run is called. The block at the end shows that a normal exit code is passed through.
TEST(RunApp, FailuresEndWith101AndTheirTexts) {
    testing::MemoryAssets files;
    {
        FakeFramework framework;
        framework.result.error = "no display";
        std::ostringstream err;
        EXPECT_EQ(run_app(framework, err, files.table(), nullptr), 101);
        EXPECT_EQ(err.str(), "error while running Rizori: no display\n");
    }
    {
        FakeFramework framework;
        std::ostringstream err;
        // Replaces the real builder through the last parameter of run_app. The text of the
        // exception must appear after "application context: ".
        const ContextBuilder failing = [](const AssetTable&, IconLoader*) -> AppContext {
            throw std::invalid_argument("invalid version \"x\"");
        };
        EXPECT_EQ(run_app(framework, err, files.table(), nullptr, failing), 101);
        EXPECT_EQ(err.str(),
                  "application context: invalid version \"x\"\nfailed to build the application "
                  "context\n");
        EXPECT_EQ(framework.journal.back(), "setup");  // never ran
    }
    {
        // Whatever the builder throws, the start-up ends with 101, not with an abort.
        FakeFramework framework;
        std::ostringstream err;
        const ContextBuilder failing = [](const AssetTable&, IconLoader*) -> AppContext {
            // An int carries no message, so the output falls back to "unknown failure".
            throw 42;
        };
        EXPECT_EQ(run_app(framework, err, files.table(), nullptr, failing), 101);
        EXPECT_EQ(err.str(),
                  "application context: unknown failure\nfailed to build the application "
                  "context\n");
        EXPECT_EQ(framework.journal.back(), "setup");
    }
    {
        FakeFramework framework;
        framework.result.exit_code = 0;
        std::ostringstream err;
        EXPECT_EQ(run_app(framework, err, files.table(), nullptr), 0);
    }
}

// The builder passed in measures the thread it is called on and then does the real work, so the
// run still succeeds. Its results go into locals of this test, which can be read afterwards only
// because run_app has waited for the builder to finish.
TEST(RunApp, BuildsTheContextOnItsOwnLargeThread) {
    FakeFramework framework;
    std::ostringstream err;
    testing::MemoryAssets files;
    size_t stack = 0;
    char name[32] = {};
    bool main_thread = true;
    const pthread_t caller = pthread_self();
    const ContextBuilder observing = [&](const AssetTable& assets, IconLoader* icons) {
        pthread_attr_t attr;
        // Reads the attributes of the running thread, including its actual stack size. This is a
        // non-portable extension, and the filled attr has to be destroyed again.
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
        pthread_getname_np(pthread_self(), name, sizeof name);
        main_thread = pthread_equal(caller, pthread_self());
        return build_app_context(assets, icons);
    };
    EXPECT_EQ(run_app(framework, err, files.table(), nullptr, observing), 0);
    // 8 MiB, or 8388608 bytes, is a lower bound and not an exact value, as the system may give a
    // thread more than was asked for.
    EXPECT_GE(stack, 8u * 1024 * 1024);
    EXPECT_STREQ(name, "app-context");
    EXPECT_FALSE(main_thread);
}

// Makes the same measurements directly on run_on_thread, so a failure here points to the thread
// helper and not to run_app. The lambda captures locals by reference, which requires the call to
// return only after the thread is done.
TEST(ContextThread, RunsWithTheLargeStackAndItsName) {
    size_t stack = 0;
    char name[32] = {};
    bool other_thread = false;
    const pthread_t caller = pthread_self();
    const PlatformError error = run_on_thread(k_context_stack_bytes, k_context_thread_name, [&] {
        pthread_attr_t attr;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
        pthread_getname_np(pthread_self(), name, sizeof name);
        other_thread = !pthread_equal(caller, pthread_self());
    });
    EXPECT_EQ(error, std::nullopt);
    EXPECT_GE(stack, 8u * 1024 * 1024);
    EXPECT_STREQ(name, "app-context");
    EXPECT_TRUE(other_thread);
    // A stack the system cannot give is reported, not crashed on.
    EXPECT_TRUE(run_on_thread(1, "tiny", [] {}).has_value());
}

// Copies each message into a string, because the view passed to send need not stay valid after the
// call.
class FakeTransport : public SingleInstanceTransport {
  public:
    bool claim(std::function<void(uint32_t, std::string_view)>) override { return false; }
    void send(uint32_t tag, std::string_view data) override {
        sent.emplace_back(tag, std::string(data));
    }
    std::vector<std::pair<uint32_t, std::string>> sent;
};

TEST(SecondStartSender, SendsTheCurrentForm) {
    FakeTransport transport;
    send_hand_over(transport, "/home/me", {"/p", "rizori://x"});
    ASSERT_EQ(transport.sent.size(), 1u);
    // Written as a number and not as the constant, so a change to the tag sent between two starts
    // is noticed here.
    EXPECT_EQ(transport.sent[0].first, 1543u);
    // The directory comes first, then the program path and the link, separated by NUL with none at
    // the end.
    EXPECT_EQ(transport.sent[0].second, "/home/me\0/p\0rizori://x"s);
}

}  // namespace
}  // namespace rizori

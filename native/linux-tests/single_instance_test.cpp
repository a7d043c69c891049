/*
 * Tests how a second start finds the first one, hands its message over and gives up in bounded
 * time. The first instance claims a lock and listens on a Unix socket; its handler runs in the
 * default GLib main context, so the test thread has to pump that context while another thread
 * sends. Each fixture test works in its own temporary folder. Later tests replace or stall one
 * side of the connection, using short time limits to stay quick. The final test covers the choice
 * of the folder for the socket.
 */
#include "linux/single_instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <poll.h>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

namespace rizori::linux_shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A fresh folder per test keeps locks and sockets left by one test out of the next.
class SingleInstanceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/rizori-si-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // Runs the default main context (where the first instance listens) until `done` or 5 s.
    static void pump_until(const std::function<bool()>& done) {
        // The iteration does not block, so `done` and the deadline are checked again and again.
        // Running out of time is not reported here; the caller's own checks have to notice it.
        const auto end = std::chrono::steady_clock::now() + 5s;
        while (!done() && std::chrono::steady_clock::now() < end)
            g_main_context_iteration(nullptr, FALSE);
    }

    // Three attempts with 5 ms between them, and waits of 300 ms for an answer and 200 ms for a
    // message, keep the failure tests short.
    static SingleInstanceTiming quick() {
        SingleInstanceTiming t;
        t.connect_attempts = 3;
        t.connect_interval = 5ms;
        t.answer_timeout = 300ms;
        t.receive_timeout = 200ms;
        return t;
    }

    std::string m_dir;
};

TEST_F(SingleInstanceTest, SecondStartReachesTheFirstAndIsAnswered) {
    UnixSingleInstance first(m_dir, "app.test.one");
    std::vector<std::pair<uint32_t, std::string>> received;
    ASSERT_TRUE(first.claim(
        [&](uint32_t tag, std::string_view data) { received.emplace_back(tag, data); }));
    struct stat st {};
    ASSERT_EQ(stat(first.socket_path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // The mask 077 covers the rights of group and others, and none of them may be set.
    EXPECT_EQ(st.st_mode & 077, 0u) << "only the user may connect";

    // The length is given because the data holds NUL bytes, and a string built from the pointer
    // alone would end at the first.
    const std::string data("/home/x\0/usr/bin/rizori\0rizori://oauth-done?a=1", 45);
    std::atomic<bool> sent = false;
    // send() waits for an answer that is produced by this thread's main context, so it has to run
    // on another thread.
    std::thread second([&] {
        UnixSingleInstance other(m_dir, "app.test.one");
        EXPECT_FALSE(other.claim([](uint32_t, std::string_view) {}));
        const auto start = std::chrono::steady_clock::now();
        other.send(1543, data);
        // Answered at once: no wait for the time-out.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
        sent = true;
    });
    // Pump before joining: a join first would wait for a sender whose answer nobody is producing.
    pump_until([&] { return sent.load(); });
    second.join();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].first, 1543u);
    EXPECT_EQ(received[0].second, data);
}

TEST_F(SingleInstanceTest, TheLockPassesOnOnlyWhenTheFirstInstanceIsGone) {
    // Held by pointer so that the test can end the first instance at a chosen moment.
    auto first = std::make_unique<UnixSingleInstance>(m_dir, "app.test.two");
    ASSERT_TRUE(first->claim({}));
    // Both objects live in one process, so the lock has to exclude a second holder there too.
    UnixSingleInstance blocked(m_dir, "app.test.two");
    EXPECT_FALSE(blocked.claim({}));
    first.reset();
    EXPECT_FALSE(fs::exists(m_dir + "/app.test.two.sock"))
        << "the socket goes with the first instance";
    UnixSingleInstance next(m_dir, "app.test.two");
    EXPECT_TRUE(next.claim({}));
}

TEST_F(SingleInstanceTest, AStaleSocketFileIsReplaced) {
    // Left behind by an instance that crashed: a plain file where the socket belongs.
    { std::ofstream(m_dir + "/app.test.three.sock") << "stale"; }
    UnixSingleInstance first(m_dir, "app.test.three");
    ASSERT_TRUE(first.claim({}));
    // Checked apart from claim(), which reports on the lock: an instance may hold it while its
    // socket could not be opened.
    EXPECT_TRUE(first.listen_error().empty()) << first.listen_error();
    struct stat st {};
    ASSERT_EQ(stat(first.socket_path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
}

TEST_F(SingleInstanceTest, WithNobodyListeningTheSecondStartGivesUpAfterItsAttempts) {
    // The lock is held, but no socket exists (the first instance is still starting, or broken).
    UnixSingleInstance holder(m_dir, "app.test.four", quick());
    ASSERT_TRUE(holder.claim({}));
    // Removes just the socket's name; the holder keeps the lock, so the other claim still fails.
    unlink(holder.socket_path().c_str());
    UnixSingleInstance other(m_dir, "app.test.four", quick());
    ASSERT_FALSE(other.claim({}));
    const auto start = std::chrono::steady_clock::now();
    other.send(1543, "x");
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 10ms);  // two pauses between three attempts
    EXPECT_LT(took, 2s);
}

// Two bad connections are opened before a proper one. The proper message must get through while
// the silent peer is still connected.
TEST_F(SingleInstanceTest, AStalledOrOversizedPeerDoesNotBlockTheNextOne) {
    UnixSingleInstance first(m_dir, "app.test.five", quick());
    std::vector<std::string> received;
    ASSERT_TRUE(first.claim([&](uint32_t, std::string_view data) { received.emplace_back(data); }));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Copies at most one byte less than the field holds; the zeroed struct then supplies the
    // terminator.
    std::strncpy(addr.sun_path, first.socket_path().c_str(), sizeof addr.sun_path - 1);

    // One peer connects and says nothing; another announces more than the limit.
    const int stalled = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(connect(stalled, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const int oversized = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(connect(oversized, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Two little-endian 32-bit numbers: 0x0607 is the tag 1543 and 0x7fffffff a length of
    // 2,147,483,647 bytes.
    const unsigned char header[8] = {0x07, 0x06, 0, 0, 0xff, 0xff, 0xff, 0x7f};
    ASSERT_EQ(::send(oversized, header, sizeof header, 0), 8);

    std::atomic<bool> sent = false;
    std::thread second([&] {
        // Sends without a claim first; send() needs just the folder and the name.
        UnixSingleInstance other(m_dir, "app.test.five", quick());
        other.send(1543, "after");
        sent = true;
    });
    pump_until([&] { return sent.load(); });
    second.join();
    EXPECT_EQ(received, std::vector<std::string>{"after"});

    // The oversized peer was dropped without an answer; the stalled one times out the same way.
    char answer[4];
    // Zero from recv means that the other end closed the connection without sending a byte.
    EXPECT_EQ(recv(oversized, answer, sizeof answer, 0), 0);
    // The time-out of the silent peer is served by the main context too, so pumping goes on until
    // its socket becomes readable.
    pump_until([&] {
        pollfd p{stalled, POLLIN, 0};
        return poll(&p, 1, 0) == 1;
    });
    // MSG_DONTWAIT makes a connection that was not closed fail the check instead of hanging the
    // test.
    EXPECT_EQ(recv(stalled, answer, sizeof answer, MSG_DONTWAIT), 0);
    close(stalled);
    close(oversized);
}

TEST_F(SingleInstanceTest, AFirstInstanceThatAcceptsNobodyDoesNotHoldTheSecondStartForever) {
    // A hung first instance: it holds the lock and listens, but never accepts, so its queue of
    // waiting connections fills up. The second start must still end in its own time.
    UnixSingleInstance holder(m_dir, "app.test.six", quick());
    ASSERT_TRUE(holder.claim({}));
    // Frees the path, as bind fails on a name that already exists.
    unlink(holder.socket_path().c_str());
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, holder.socket_path().c_str(), sizeof addr.sun_path - 1);
    const int hung = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(bind(hung, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // The smallest backlog, so that few connections fill the queue.
    ASSERT_EQ(listen(hung, 0), 0);
    std::vector<int> queued;
    for (;;) {
        // Non-blocking, so connect fails on a full queue instead of waiting; that failure ends the
        // loop.
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            close(fd);
            break;
        }
        queued.push_back(fd);
        // Bounds the loop on a system where the queue does not fill.
        ASSERT_LT(queued.size(), 64u);
    }

    UnixSingleInstance other(m_dir, "app.test.six", quick());
    ASSERT_FALSE(other.claim({}));
    // Runs apart from the test thread, which can then measure the wait and step in after 3 s.
    auto sent = std::async(std::launch::async, [&] { other.send(1543, "x"); });
    const bool in_time = sent.wait_for(3s) == std::future_status::ready;
    shutdown(hung, SHUT_RDWR);  // lets a blocked connect go, so the test itself ends
    close(hung);
    sent.wait();
    EXPECT_TRUE(in_time) << "the second start waited on a full queue without end";
    // Closed last, so the queue stays full for the whole measurement.
    for (int fd : queued) close(fd);
}

TEST(RuntimeDirectory, UsesOnlyAPrivateFolderOfOurs) {
    char pattern[] = "/tmp/rizori-rt-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const char* saved = getenv("XDG_RUNTIME_DIR");
    // Copied because the setenv below may invalidate the pointer from getenv. `saved` itself later
    // serves just to tell unset from set.
    const std::string saved_value = saved ? saved : "";

    chmod(dir.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    EXPECT_EQ(runtime_directory(), dir);

    // A folder others may enter is not trusted with the socket: the fallback is used instead.
    chmod(dir.c_str(), 0755);
    const std::optional<std::string> fallback = runtime_directory();
    ASSERT_TRUE(fallback);
    EXPECT_NE(*fallback, dir);
    struct stat st {};
    // The fallback is held to the same rule: no rights for group or others.
    ASSERT_EQ(stat(fallback->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 077, 0u);

    // Later tests in this process must see the old environment, and an unset variable is not the
    // same as an empty one.
    if (saved)
        setenv("XDG_RUNTIME_DIR", saved_value.c_str(), 1);
    else
        unsetenv("XDG_RUNTIME_DIR");
    fs::remove_all(dir);
}

}  // namespace
}  // namespace rizori::linux_shell

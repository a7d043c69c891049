/*
 * Runs several instances inside one process to check who becomes the first, how a later start
 * hands its message over, and which folder may hold the socket. The first instance hears its peers
 * only while the default main context runs, so the tests pump that context on their own thread and
 * put a blocking send on another. Peers that stall, announce too much, never accept or use up the
 * descriptors are played with raw sockets. The folder tests build good and bad folders on disk and
 * follow the choice from XDG_RUNTIME_DIR to the temporary folder. Everything a test creates on
 * purpose lies in its own temporary folder.
 */
#include "linux/single_instance.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <poll.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <thread>

namespace rizori::linux_shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Gives each test a new folder, so locks and sockets of one test can't meet those of another.
class SingleInstanceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // An array and not a pointer to a literal, because mkdtemp writes the final name over the
        // X's.
        char pattern[] = "/tmp/rizori-si-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // Runs the default main context (where the first instance listens) until `done` or 5 s.
    static void pump_until(const std::function<bool()>& done) {
        // Reaching the deadline is no failure here, so callers must check afterwards what they
        // waited for. The iterations don't block, since `done` may turn true on another thread
        // without waking this context.
        const auto end = std::chrono::steady_clock::now() + 5s;
        while (!done() && std::chrono::steady_clock::now() < end)
            g_main_context_iteration(nullptr, FALSE);
    }

    // Short times for the tests that wait for something to run out. Three attempts 5 ms apart mean
    // two pauses, 10 ms in all.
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
    EXPECT_EQ(st.st_mode & 077, 0u) << "only the user may connect";

    const std::string data("/home/x\0/usr/bin/rizori\0rizori://oauth-done?a=1", 45);
    // Set on the second thread and read by the pumping one, hence atomic.
    std::atomic<bool> sent = false;
    // The send waits for an answer that the first instance gives only while this thread pumps.
    // Called here directly, it would hold up the very loop it waits for.
    std::thread second([&] {
        UnixSingleInstance other(m_dir, "app.test.one");
        EXPECT_FALSE(other.claim([](uint32_t, std::string_view) {}));
        const auto start = std::chrono::steady_clock::now();
        other.send(1543, data);
        // Answered at once: no wait for the time-out.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
        sent = true;
    });
    pump_until([&] { return sent.load(); });
    second.join();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].first, 1543u);
    // Compares whole strings, so a message cut at its first zero byte would fail.
    EXPECT_EQ(received[0].second, data);
}

TEST_F(SingleInstanceTest, TheLockPassesOnOnlyWhenTheFirstInstanceIsGone) {
    // Held by pointer so that the test can end the first instance halfway through.
    auto first = std::make_unique<UnixSingleInstance>(m_dir, "app.test.two");
    ASSERT_TRUE(first->claim({}));
    UnixSingleInstance blocked(m_dir, "app.test.two");
    EXPECT_FALSE(blocked.claim({}));
    first.reset();
    EXPECT_FALSE(fs::exists(m_dir + "/app.test.two.sock"))
        << "the socket goes with the first instance";
    // `blocked` still exists at this point, so this also shows that a failed claim keeps no hold
    // on the lock.
    UnixSingleInstance next(m_dir, "app.test.two");
    EXPECT_TRUE(next.claim({}));
}

TEST_F(SingleInstanceTest, AStaleSocketFileIsReplaced) {
    // Left behind by an instance that crashed: a plain file where the socket belongs.
    { std::ofstream(m_dir + "/app.test.three.sock") << "stale"; }
    UnixSingleInstance first(m_dir, "app.test.three");
    ASSERT_TRUE(first.claim({}));
    // Checked besides claim, because winning the lock does not by itself show that the socket is
    // listening.
    EXPECT_TRUE(first.listen_error().empty()) << first.listen_error();
    struct stat st {};
    ASSERT_EQ(stat(first.socket_path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
}

TEST_F(SingleInstanceTest, WithNobodyListeningTheSecondStartGivesUpAfterItsAttempts) {
    // The lock is held, but no socket exists (the first instance is still starting, or broken).
    UnixSingleInstance holder(m_dir, "app.test.four", quick());
    ASSERT_TRUE(holder.claim({}));
    // Removes only the socket's name; the holder lives on and keeps the lock, so the next claim
    // still fails.
    unlink(holder.socket_path().c_str());
    UnixSingleInstance other(m_dir, "app.test.four", quick());
    ASSERT_FALSE(other.claim({}));
    const auto start = std::chrono::steady_clock::now();
    other.send(1543, "x");
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 10ms);  // two pauses between three attempts
    EXPECT_LT(took, 2s);
}

TEST_F(SingleInstanceTest, AStalledOrOversizedPeerDoesNotBlockTheNextOne) {
    UnixSingleInstance first(m_dir, "app.test.five", quick());
    std::vector<std::string> received;
    ASSERT_TRUE(first.claim([&](uint32_t, std::string_view data) { received.emplace_back(data); }));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The address is zeroed and the last byte is left alone, so the path always ends in a zero.
    std::strncpy(addr.sun_path, first.socket_path().c_str(), sizeof addr.sun_path - 1);

    // One peer connects and says nothing; another announces more than the limit.
    const int stalled = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(connect(stalled, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const int oversized = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(connect(oversized, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Tag and length, four bytes each, lowest byte first: 0x0607 is 1543, and 0x7fffffff announces
    // 2147483647 bytes.
    const unsigned char header[8] = {0x07, 0x06, 0, 0, 0xff, 0xff, 0xff, 0x7f};
    ASSERT_EQ(::send(oversized, header, sizeof header, 0), 8);

    std::atomic<bool> sent = false;
    // Comes after the two bad peers, so it is answered only if neither of them holds up the rest.
    std::thread second([&] {
        UnixSingleInstance other(m_dir, "app.test.five", quick());
        other.send(1543, "after");
        sent = true;
    });
    pump_until([&] { return sent.load(); });
    second.join();
    EXPECT_EQ(received, std::vector<std::string>{"after"});

    // The oversized peer was dropped without an answer; the stalled one times out the same way.
    char answer[4];
    // A result of 0 means that the other end closed without sending a byte.
    EXPECT_EQ(recv(oversized, answer, sizeof answer, 0), 0);
    // The stalled peer's time-out needs the loop to run. A closed connection counts as readable,
    // so poll reports it without waiting.
    pump_until([&] {
        pollfd p{stalled, POLLIN, 0};
        return poll(&p, 1, 0) == 1;
    });
    // Must not block: if the pump ended at its deadline, this gives -1 and a failed check instead
    // of a hang.
    EXPECT_EQ(recv(stalled, answer, sizeof answer, MSG_DONTWAIT), 0);
    close(stalled);
    close(oversized);
}

TEST_F(SingleInstanceTest, AFirstInstanceThatAcceptsNobodyDoesNotHoldTheSecondStartForever) {
    // A hung first instance: it holds the lock and listens, but never accepts, so its queue of
    // waiting connections fills up. The second start must still end in its own time.
    UnixSingleInstance holder(m_dir, "app.test.six", quick());
    ASSERT_TRUE(holder.claim({}));
    // Frees the name so that the test can bind its own socket there, while `holder` keeps the
    // lock.
    unlink(holder.socket_path().c_str());
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, holder.socket_path().c_str(), sizeof addr.sun_path - 1);
    const int hung = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(bind(hung, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // The smallest queue, so that a few connections fill it.
    ASSERT_EQ(listen(hung, 0), 0);
    std::vector<int> queued;
    for (;;) {
        // Non-blocking, so that connect fails once the queue is full, which ends the loop. A
        // blocking one would wait here forever.
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            close(fd);
            break;
        }
        queued.push_back(fd);
        // Stops the test if the queue never seems to fill.
        ASSERT_LT(queued.size(), 64u);
    }

    UnixSingleInstance other(m_dir, "app.test.six", quick());
    ASSERT_FALSE(other.claim({}));
    auto sent = std::async(std::launch::async, [&] { other.send(1543, "x"); });
    // Taken before the shutdown below, which would also free a stuck send and hide the failure.
    const bool in_time = sent.wait_for(3s) == std::future_status::ready;
    shutdown(hung, SHUT_RDWR);  // lets a blocked connect go, so the test itself ends
    close(hung);
    sent.wait();
    EXPECT_TRUE(in_time) << "the second start waited on a full queue without end";
    for (int fd : queued) close(fd);
}

TEST_F(SingleInstanceTest, WaitingPeersAreCappedAndServedInTurn) {
    SingleInstanceTiming timing = quick();
    timing.max_peers = 4;
    UnixSingleInstance first(m_dir, "app.test.seven", timing);
    std::vector<std::string> received;
    ASSERT_TRUE(first.claim([&](uint32_t, std::string_view data) { received.emplace_back(data); }));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, first.socket_path().c_str(), sizeof addr.sun_path - 1);

    // Ten peers that say nothing: four are heard at a time, the others wait in the queue.
    std::vector<int> idle;
    size_t most = 0;
    for (int i = 0; i < 10; ++i) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        idle.push_back(fd);
        // A few non-blocking turns let the first instance take the new peer, if it has room,
        // before the count is read.
        for (int n = 0; n < 20; ++n) g_main_context_iteration(nullptr, FALSE);
        most = std::max(most, first.peer_count());
    }
    // Exactly four: the limit was reached, and no count taken went beyond it.
    EXPECT_EQ(most, 4u);
    EXPECT_FALSE(first.accepting());

    // As the stalled ones time out, the rest get their turn, and so does a real second start.
    std::atomic<bool> sent = false;
    std::thread second([&] {
        // The silent peers leave in groups after 200 ms each: four, four, then the last two. This
        // start gets its turn after about 400 ms, which the quick answer time-out of 300 ms would
        // not cover.
        SingleInstanceTiming patient = quick();
        patient.answer_timeout = 5s;
        UnixSingleInstance other(m_dir, "app.test.seven", patient);
        other.send(1543, "in turn");
        sent = true;
    });
    pump_until([&] {
        most = std::max(most, first.peer_count());
        return sent.load();
    });
    second.join();
    EXPECT_EQ(most, 4u);
    EXPECT_EQ(received, std::vector<std::string>{"in turn"});
    // The last silent peers may still be waiting for their time-out. Once they are gone, there is
    // room and the socket is accepted from again.
    pump_until([&] { return first.peer_count() == 0; });
    EXPECT_TRUE(first.accepting());
    for (int fd : idle) close(fd);
}

TEST_F(SingleInstanceTest, OutOfDescriptorsItPausesInsteadOfSpinning) {
    SingleInstanceTiming timing = quick();
    timing.accept_pause = 50ms;
    UnixSingleInstance first(m_dir, "app.test.eight", timing);
    std::vector<std::string> received;
    ASSERT_TRUE(first.claim([&](uint32_t, std::string_view data) { received.emplace_back(data); }));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, first.socket_path().c_str(), sizeof addr.sun_path - 1);
    std::vector<int> waiting;
    // Connected before the limit drops, because the test needs descriptors for its own ends. The
    // loop does not run in between, so none is accepted yet.
    for (int i = 0; i < 3; ++i) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        waiting.push_back(fd);
    }

    // No descriptor left for accept: the queued connections keep the socket readable.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    // dup returns the lowest free number, and the limit is one above the highest number allowed.
    // If 12 is free, a limit of 12 allows 0 to 11, all in use, so accept can't get one.
    const int lowest_free = dup(0);
    ASSERT_GE(lowest_free, 0);
    close(lowest_free);
    // Only the soft limit is lowered, so it can be raised again without special rights.
    rlimit low = saved;
    low.rlim_cur = static_cast<rlim_t>(lowest_free);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    bool over = false;
    // Ends the measured stretch after 400 ms, and also wakes the loop, which blocks when nothing
    // happens.
    const guint stop = g_timeout_add(
        400,
        +[](gpointer flag) {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &over);
    int wakeups = 0;
    // Each blocking turn is one wake-up. With pauses of 50 ms about eight retries fit into 400 ms,
    // so the bound of 40 leaves ample room.
    while (!over) {
        g_main_context_iteration(nullptr, TRUE);
        ++wakeups;
    }
    (void)stop;
    const size_t heard_while_out = first.peer_count();
    // Restored before the checks, so a failed one does not leave the process short of descriptors.
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    // A retry at every readable wake would have run the loop thousands of times.
    EXPECT_LT(wakeups, 40);
    EXPECT_EQ(heard_while_out, 0u);

    // With descriptors back, the waiting peers are heard.
    pump_until([&] { return first.peer_count() == waiting.size(); });
    EXPECT_EQ(first.peer_count(), waiting.size());
    // A whole frame: tag 1543, length 2, then the two bytes "ok", which makes 8 + 2 = 10 bytes.
    const unsigned char frame[10] = {0x07, 0x06, 0, 0, 2, 0, 0, 0, 'o', 'k'};
    ASSERT_EQ(::send(waiting[0], frame, sizeof frame, 0), 10);
    pump_until([&] { return !received.empty(); });
    EXPECT_EQ(received, std::vector<std::string>{"ok"});
    for (int fd : waiting) close(fd);
}

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::string& value) : m_name(name) {
        // Copied into a string, because the text getenv points to may change with the setenv that
        // follows.
        if (const char* old = getenv(name)) m_old = old;
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        // A variable that was not set is removed again, not left behind as an empty one.
        if (m_old)
            setenv(m_name, m_old->c_str(), 1);
        else
            unsetenv(m_name);
    }

  private:
    // Only the pointer is kept, so the name must outlive the object; the tests pass literals.
    const char* m_name;
    std::optional<std::string> m_old;
};

class PrivateFolderTest : public SingleInstanceTest {};

// `make` sets up the folder at `path`, and `scratch` is a second place for a link to point to.
// `create` is handed to check_private_folder and tells whether the folder is ours to make and to
// close.
struct FolderCase {
    const char* what;
    std::function<void(const std::string& path, const std::string& scratch)> make;
    bool create;
    const char* problem;  // "" when the folder is fit
    mode_t mode_after;    // 0: not checked
};

TEST_F(PrivateFolderTest, ChecksOwnerModeAndLinks) {
    const uid_t other = geteuid() == 0 ? 65534 : 0;
    const std::vector<FolderCase> cases = {
        {"a 0700 folder of ours",
         [](const std::string& p, const std::string&) { mkdir(p.c_str(), 0700); }, false, "", 0700},
        {"a folder that is not there yet, made", [](const std::string&, const std::string&) {},
         true, "", 0700},
        {"a folder of ours others may read, closed when it is ours to make",
         [](const std::string& p, const std::string&) {
             // The mode is set by chmod because the umask may take bits away from what mkdir is
             // given.
             mkdir(p.c_str(), 0700);
             chmod(p.c_str(), 0755);
         },
         true, "", 0700},
        {"a folder of ours others may read, not ours to change",
         [](const std::string& p, const std::string&) {
             mkdir(p.c_str(), 0700);
             chmod(p.c_str(), 0755);
         },
         false, "others may enter it", 0755},
        {"a folder of ours others may write to",
         [](const std::string& p, const std::string&) {
             // Unlike 0755, this mode is refused even with `create`, and stays as it was: others
             // may already have put something inside.
             mkdir(p.c_str(), 0700);
             chmod(p.c_str(), 0733);
         },
         true, "others may write to it", 0733},
        {"a link to a private folder of ours",
         [](const std::string& p, const std::string& scratch) {
             // The link's target would pass on its own, so the refusal must come from looking at
             // the link itself.
             mkdir(scratch.c_str(), 0700);
             symlink(scratch.c_str(), p.c_str());
         },
         true, "not a folder", 0},
        {"a plain file", [](const std::string& p, const std::string&) { std::ofstream(p) << "x"; },
         true, "not a folder", 0},
    };
    for (const FolderCase& c : cases) {
        const std::string path = m_dir + "/case";
        const std::string scratch = m_dir + "/scratch";
        c.make(path, scratch);
        const std::optional<std::string> problem = check_private_folder(path, c.create);
        if (*c.problem == '\0') {
            EXPECT_EQ(problem, std::nullopt) << c.what;
        } else {
            ASSERT_TRUE(problem) << c.what;
            EXPECT_NE(problem->find(c.problem), std::string::npos) << c.what << ": " << *problem;
        }
        struct stat st {};
        // lstat looks at the path itself and does not follow a link.
        if (c.mode_after && lstat(path.c_str(), &st) == 0) {
            EXPECT_EQ(st.st_mode & 0777, c.mode_after) << c.what;
        }
        // The next case uses the same two names. Removing a link leaves its target, so the scratch
        // folder is removed separately.
        fs::remove_all(path);
        fs::remove_all(scratch);
    }

    // Another user's folder, made before us under the name we would use.
    const std::string taken = m_dir + "/taken";
    ASSERT_EQ(mkdir(taken.c_str(), 0700), 0);
    // Giving a folder to another user takes root's rights, so this part runs only as root.
    if (geteuid() == 0) {
        ASSERT_EQ(chown(taken.c_str(), other, other), 0);
        const std::optional<std::string> problem = check_private_folder(taken, true);
        ASSERT_TRUE(problem);
        EXPECT_NE(problem->find("belongs to another user"), std::string::npos) << *problem;
    }
    // For everyone but root, the root folder serves as one that belongs to another user, with
    // nothing to set up.
    const std::optional<std::string> root = check_private_folder("/", true);
    if (geteuid() != 0) {
        ASSERT_TRUE(root);
        EXPECT_NE(root->find("belongs to another user"), std::string::npos) << *root;
    }
}

TEST_F(PrivateFolderTest, RuntimeFolderFallsBackWhenTheFirstChoiceIsUnfit) {
    // The fallback folder's name carries the user id: for user 1000 it is /rizori-1000 below the
    // temporary folder.
    const std::string name = "/rizori-" + std::to_string(geteuid());
    // The length of the socket's name, 23 characters here, is passed in so that the full path can
    // be measured before a folder is chosen.
    const size_t socket_name = std::string("app.rizori.desktop.sock").size();
    const std::string xdg = m_dir + "/xdg";
    const std::string tmp = m_dir + "/tmp";
    ASSERT_EQ(mkdir(xdg.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
    // Keeps the fallback inside the test's own folder; it stays set for the whole test unless a
    // block overrides it.
    ScopedEnv temp_env("TMPDIR", tmp);

    {
        ScopedEnv env("XDG_RUNTIME_DIR", xdg);
        EXPECT_EQ(runtime_directory(socket_name).path, xdg);
    }
    {
        // Others may enter it: not trusted with the socket.
        chmod(xdg.c_str(), 0755);
        ScopedEnv env("XDG_RUNTIME_DIR", xdg);
        const RuntimeFolder got = runtime_directory(socket_name);
        EXPECT_EQ(got.path, tmp + name);
        EXPECT_NE(got.problems.find("others may enter it"), std::string::npos) << got.problems;
        // The later blocks need this folder fit again, so that only their own obstacle rules it
        // out.
        chmod(xdg.c_str(), 0700);
    }
    {
        // One whose file system refuses the lock file (read-only, say) gives way the same.
        ScopedEnv env("XDG_RUNTIME_DIR", xdg);
        // The second argument is asked about a candidate folder and returns a problem or nothing.
        // Here it plays a read-only file system without mounting one.
        const RuntimeFolder got = runtime_directory(
            socket_name, [&](const std::string& folder) -> std::optional<std::string> {
                if (folder == xdg) return folder + "/app.lock: Read-only file system";
                return std::nullopt;
            });
        EXPECT_EQ(got.path, tmp + name);
        EXPECT_NE(got.problems.find("Read-only file system"), std::string::npos) << got.problems;
        EXPECT_EQ(lock_file_opens(*got.path, "app.rizori.desktop"), std::nullopt);
        EXPECT_EQ(lock_file_opens(tmp + "/missing", "app.rizori.desktop"),
                  tmp + "/missing/app.rizori.desktop.lock: No such file or directory");
    }
    {
        // A runtime folder of 130 characters: the socket's address would not hold it.
        std::string deep = xdg;
        while (deep.size() < 130) deep += "/deeper";
        // Cut to exactly 130 characters. Linux leaves 108 bytes for a socket's path, less than the
        // folder's name alone.
        deep.resize(130);
        ASSERT_TRUE(fs::create_directories(deep));
        chmod(deep.c_str(), 0700);
        ScopedEnv env("XDG_RUNTIME_DIR", deep);
        const RuntimeFolder got = runtime_directory(socket_name);
        EXPECT_EQ(got.path, tmp + name);
        EXPECT_NE(got.problems.find("too long a path for a socket"), std::string::npos);
        ASSERT_TRUE(got.path);
        // Goes one step further than the path: an instance can really listen in the folder chosen
        // instead.
        UnixSingleInstance first(*got.path, "app.rizori.desktop");
        ASSERT_TRUE(first.claim({}));
        EXPECT_TRUE(first.listen_error().empty()) << first.listen_error();
    }
    {
        // The fallback's name is a planted link: refused, and the reason is told.
        fs::remove_all(tmp + name);
        // The link points to a folder that is fit in itself, so being a link is the only reason to
        // refuse it.
        ASSERT_EQ(symlink(xdg.c_str(), (tmp + name).c_str()), 0);
        ScopedEnv env("XDG_RUNTIME_DIR", "");
        const RuntimeFolder got = runtime_directory(socket_name);
        EXPECT_EQ(got.path, std::nullopt);
        EXPECT_NE(got.problems.find(tmp + name + ": not a folder"), std::string::npos)
            << got.problems;
    }
    {
        // A temporary folder too deep for a socket gives way to the one under /tmp.
        std::string deep = tmp;
        while (deep.size() < 120) deep += "/deeper";
        ASSERT_TRUE(fs::create_directories(deep));
        ScopedEnv env("XDG_RUNTIME_DIR", "");
        ScopedEnv deep_env("TMPDIR", deep);
        const RuntimeFolder got = runtime_directory(socket_name);
        EXPECT_NE(got.problems.find("too long a path for a socket"), std::string::npos);
        // The state of the real /tmp is outside the test's control, so the path is compared only
        // when one was found.
        if (got.path) {
            EXPECT_EQ(*got.path, "/tmp" + name);
        }
    }
}

}  // namespace
}  // namespace rizori::linux_shell

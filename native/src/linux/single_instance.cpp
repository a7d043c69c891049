#include "linux/single_instance.h"

#include "linux/frame_reader.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

namespace rizori::linux_shell {

namespace {

bool fill_address(const std::string& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    // sun_path must also hold the closing zero byte, so a path as long as the array is already too
    // long.
    if (path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Never negative, because poll takes a negative time as waiting without end. Less than one
// millisecond rounds down to 0, which callers treat as time run out.
int remaining_ms(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits up to `ms` for `events` on `fd`, or for `stop_fd` (when there is one) to be readable.
// Answers whether `fd` is ready; false on time-out, failure or stop.
bool wait_for(int fd, short events, int stop_fd, int ms) {
    pollfd p[2] = {{fd, events, 0}, {stop_fd, POLLIN, 0}};
    const nfds_t count = stop_fd >= 0 ? 2 : 1;
    for (;;) {
        const int ready = poll(p, count, ms);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || (count == 2 && p[1].revents != 0)) return false;
        return p[0].revents != 0;
    }
}

// Sleeps for `ms`; false when `stop_fd` became readable first.
bool pause_unless_stopped(int stop_fd, int ms) {
    if (stop_fd < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return true;
    }
    pollfd p{stop_fd, POLLIN, 0};
    int ready;
    while ((ready = poll(&p, 1, ms)) < 0 && errno == EINTR) {
    }
    return ready == 0;
}

// Writes everything before the deadline; false on failure, time-out or stop.
bool write_all(int fd, const std::string& bytes, std::chrono::steady_clock::time_point deadline,
               int stop_fd) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n =
            ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const int ms = remaining_ms(deadline);
            if (ms == 0 || !wait_for(fd, POLLOUT, stop_fd, ms)) return false;
            continue;
        }
        return false;
    }
    return true;
}

}  // namespace

size_t max_socket_path() { return sizeof(sockaddr_un::sun_path) - 1; }

std::optional<std::string> check_private_folder(const std::string& path, bool create) {
    if (create && mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return path + ": " + std::strerror(errno);
    // The descriptor pins what we check: a link, or a folder swapped in after a look by name,
    // is never what gets trusted.
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP || errno == ENOTDIR) return path + ": not a folder";
        return path + ": " + std::strerror(errno);
    }
    struct stat st {};
    std::optional<std::string> problem;
    if (fstat(fd, &st) != 0) {
        problem = path + ": " + std::strerror(errno);
    } else if (!S_ISDIR(st.st_mode)) {
        problem = path + ": not a folder";
    } else if (st.st_uid != geteuid()) {
        problem = path + ": belongs to another user";
    } else if ((st.st_mode & 022) != 0) {
        problem = path + ": others may write to it";
    } else if ((st.st_mode & 077) != 0 && (!create || fchmod(fd, 0700) != 0)) {
        problem = path + ": others may enter it";
    }
    close(fd);
    return problem;
}

std::optional<std::string> lock_file_opens(const std::string& folder, const std::string& name) {
    const std::string path = folder + "/" + name + ".lock";
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return path + ": " + std::strerror(errno);
    close(fd);
    return std::nullopt;
}

RuntimeFolder runtime_directory(size_t longest_name, const FolderFit& fit) {
    struct Candidate {
        std::string path;
        bool ours_to_make;
    };
    std::vector<Candidate> candidates;
    if (const char* xdg = g_getenv("XDG_RUNTIME_DIR"); xdg && *xdg && g_path_is_absolute(xdg))
        candidates.push_back({xdg, false});
    const std::string name = "/rizori-" + std::to_string(geteuid());
    // Read here, not through the cached value of GLib: the folder follows the environment.
    const char* tmp = g_getenv("TMPDIR");
    const std::string temp = tmp && *tmp && g_path_is_absolute(tmp) ? tmp : "/tmp";
    candidates.push_back({temp + name, true});
    // Only a temporary folder too deep for a socket gives way to /tmp; one that is refused
    // stays refused, so every start of ours decides alike.
    if (temp.size() + name.size() + 1 + longest_name > max_socket_path())
        candidates.push_back({"/tmp" + name, true});

    RuntimeFolder out;
    for (const Candidate& c : candidates) {
        std::optional<std::string> problem;
        if (c.path.size() + 1 + longest_name > max_socket_path())
            problem = c.path + ": too long a path for a socket";
        else
            problem = check_private_folder(c.path, c.ours_to_make);
        if (!problem && fit) problem = fit(c.path);
        if (!problem) {
            out.path = c.path;
            return out;
        }
        if (!out.problems.empty()) out.problems += "; ";
        out.problems += *problem;
    }
    return out;
}

struct UnixSingleInstance::Peer {
    UnixSingleInstance* owner = nullptr;
    int fd = -1;
    guint read_source = 0;
    guint timeout_source = 0;
    FrameReader frame{k_max_message_bytes};
};

UnixSingleInstance::UnixSingleInstance(std::string directory, std::string name,
                                       SingleInstanceTiming timing)
    : m_lock_path(directory + "/" + name + ".lock"),
      m_socket_path(directory + "/" + name + ".sock"),
      m_timing(timing) {}

UnixSingleInstance::~UnixSingleInstance() {
    m_timing.max_peers = 0;  // dropping the peers must not start accepting again
    while (!m_peers.empty()) drop_peer(m_peers.begin()->first);
    if (m_accept_source) g_source_remove(m_accept_source);
    if (m_pause_source) g_source_remove(m_pause_source);
    if (m_listen_fd >= 0) close(m_listen_fd);
    // Only the lock holder removes the socket; the lock goes with the descriptor.
    if (m_owns_socket) unlink(m_socket_path.c_str());
    if (m_lock_fd >= 0) close(m_lock_fd);
}

// True means this process should go on, as the first instance or, if locking itself failed,
// without any protection against a second one. False means another process holds the lock; the
// receiver is then not stored.
bool UnixSingleInstance::claim(std::function<void(uint32_t, std::string_view)> receiver) {
    m_lock_fd = open(m_lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (m_lock_fd < 0) {
        // Without a lock file there is no way to find another instance: run alone.
        m_listen_error = std::string("lock file: ") + std::strerror(errno);
        m_receiver = std::move(receiver);
        return true;
    }
    while (flock(m_lock_fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) {
            close(m_lock_fd);
            m_lock_fd = -1;
            return false;
        }
        m_listen_error = std::string("lock: ") + std::strerror(errno);
        m_receiver = std::move(receiver);
        return true;
    }
    m_receiver = std::move(receiver);
    // The result is not needed: holding the lock already makes this the first instance. If
    // listening fails, m_listen_error keeps the reason and later instances find nobody to connect
    // to.
    start_listening();
    return true;
}

bool UnixSingleInstance::start_listening() {
    sockaddr_un addr{};
    if (!fill_address(m_socket_path, addr)) {
        m_listen_error = m_socket_path + ": too long a path for a socket";
        return false;
    }
    // We hold the lock, so a socket file left here belongs to an instance that is gone.
    unlink(m_socket_path.c_str());
    m_listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_listen_fd < 0) {
        m_listen_error = std::strerror(errno);
        return false;
    }
    const mode_t old_mask = umask(077);
    const int bound = bind(m_listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    umask(old_mask);
    if (bound != 0 || listen(m_listen_fd, 64) != 0) {
        m_listen_error = std::strerror(errno);
        close(m_listen_fd);
        m_listen_fd = -1;
        return false;
    }
    m_owns_socket = true;
    resume_accepting();
    return true;
}

void UnixSingleInstance::stop_accepting() {
    if (m_accept_source) g_source_remove(m_accept_source);
    m_accept_source = 0;
}

void UnixSingleInstance::resume_accepting() {
    if (m_accept_source || m_pause_source || m_listen_fd < 0) return;
    if (m_peers.size() >= m_timing.max_peers) return;
    m_accept_source = g_unix_fd_add(m_listen_fd, G_IO_IN, &UnixSingleInstance::on_accept, this);
}

gboolean UnixSingleInstance::on_accept(gint fd, GIOCondition, gpointer raw) {
    auto* self = static_cast<UnixSingleInstance*>(raw);
    for (;;) {
        if (self->m_peers.size() >= self->m_timing.max_peers) {
            // The rest wait in the queue; a peer that is done lets the next one in.
            self->m_accept_source = 0;
            return G_SOURCE_REMOVE;
        }
        const int peer_fd = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (peer_fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            // Out of descriptors (or memory): the connection stays queued and the socket stays
            // readable, so trying again at once would spin. Wait a while instead.
            self->m_accept_source = 0;
            self->m_pause_source = g_timeout_add(
                static_cast<guint>(self->m_timing.accept_pause.count()),
                +[](gpointer data) {
                    auto* owner = static_cast<UnixSingleInstance*>(data);
                    owner->m_pause_source = 0;
                    owner->resume_accepting();
                    return G_SOURCE_REMOVE;
                },
                self);
            return G_SOURCE_REMOVE;
        }
        ucred cred{};
        socklen_t len = sizeof cred;
        if (getsockopt(peer_fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
            cred.uid != geteuid()) {
            close(peer_fd);  // another user: not heard at all
            continue;
        }
        auto peer = std::make_unique<Peer>();
        peer->owner = self;
        peer->fd = peer_fd;
        peer->read_source =
            g_unix_fd_add(peer_fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                          &UnixSingleInstance::on_peer_readable, peer.get());
        peer->timeout_source =
            g_timeout_add(static_cast<guint>(self->m_timing.receive_timeout.count()),
                          &UnixSingleInstance::on_peer_timeout, peer.get());
        self->m_peers[peer_fd] = std::move(peer);
    }
    return G_SOURCE_CONTINUE;
}

gboolean UnixSingleInstance::on_peer_timeout(gpointer raw) {
    auto* peer = static_cast<Peer*>(raw);
    // This source ends through the return value, so its id is cleared to keep drop_peer from
    // removing it as well. The peer no longer exists after the next call.
    peer->timeout_source = 0;
    peer->owner->drop_peer(peer->fd);
    return G_SOURCE_REMOVE;
}

gboolean UnixSingleInstance::on_peer_readable(gint fd, GIOCondition, gpointer raw) {
    auto* peer = static_cast<Peer*>(raw);
    UnixSingleInstance* self = peer->owner;
    char chunk[4096];
    for (;;) {
        const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return G_SOURCE_CONTINUE;
        if (n <= 0) {
            peer->read_source = 0;
            self->drop_peer(fd);
            return G_SOURCE_REMOVE;
        }
        const FrameReader::State state =
            peer->frame.feed(std::string_view(chunk, static_cast<size_t>(n)));
        if (state == FrameReader::State::oversized) {
            peer->read_source = 0;
            self->drop_peer(fd);
            return G_SOURCE_REMOVE;
        }
        if (state == FrameReader::State::incomplete) continue;
        const uint32_t tag = peer->frame.tag();
        const std::string data(peer->frame.data());
        // Keep the peer out of reach while the receiver runs: it may take a while.
        g_source_remove(peer->timeout_source);
        peer->timeout_source = 0;
        peer->read_source = 0;
        if (self->m_receiver) self->m_receiver(tag, data);
        const char answer[4] = {1, 0, 0, 0};
        (void)::send(fd, answer, sizeof answer, MSG_NOSIGNAL | MSG_DONTWAIT);
        self->drop_peer(fd);
        return G_SOURCE_REMOVE;
    }
}

void UnixSingleInstance::drop_peer(int fd) {
    auto it = m_peers.find(fd);
    if (it == m_peers.end()) return;
    Peer& peer = *it->second;
    if (peer.read_source) g_source_remove(peer.read_source);
    if (peer.timeout_source) g_source_remove(peer.timeout_source);
    close(peer.fd);
    m_peers.erase(it);
    resume_accepting();
}

void UnixSingleInstance::send(uint32_t tag, std::string_view data) {
    sockaddr_un addr{};
    if (!fill_address(m_socket_path, addr)) return;
    int fd = -1;
    for (int attempt = 0; attempt < m_timing.connect_attempts; ++attempt) {
        if (attempt > 0 &&
            !pause_unless_stopped(m_stop_fd, static_cast<int>(m_timing.connect_interval.count())))
            return;
        // Not blocking: a first instance that accepts nobody fills its queue, and a blocking
        // connect would then wait without end. A full queue counts as a miss.
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) return;
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) break;
        close(fd);
        fd = -1;
    }
    if (fd < 0) return;
    const auto deadline = std::chrono::steady_clock::now() + m_timing.answer_timeout;
    const std::string frame = encode_frame(tag, data);
    if (data.size() <= k_max_message_bytes && write_all(fd, frame, deadline, m_stop_fd)) {
        // Wait for the answer (or for the peer to go away); its value changes nothing.
        char answer[4];
        size_t got = 0;
        while (got < sizeof answer) {
            const int ms = remaining_ms(deadline);
            if (ms == 0 || !wait_for(fd, POLLIN, m_stop_fd, ms)) break;
            const ssize_t n = recv(fd, answer + got, sizeof answer - got, 0);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
    }
    close(fd);
}

}  // namespace rizori::linux_shell

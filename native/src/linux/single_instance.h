#pragma once

#include <glib.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "core/platform.h"

namespace rizori::linux_shell {

// Opens `path` without following a link (making it 0700 first when `create`) and checks that it
// is a folder of ours that nobody else can enter. A folder of ours that others can only read is
// closed; one that others can write to, or another user's, is refused. Answers why the folder
// cannot be used, or nothing when it can.
std::optional<std::string> check_private_folder(const std::string& path, bool create);

struct RuntimeFolder {
    std::optional<std::string> path;  // nothing when no folder could be had
    std::string problems;             // why each folder passed over was refused
};

// Why a private folder still cannot serve (say, its file system is read-only), or nothing.
using FolderFit = std::function<std::optional<std::string>(const std::string& folder)>;

// The per-user folder for the lock, the socket and the tray image: $XDG_RUNTIME_DIR when it is a
// private folder of ours, else "rizori-<uid>" under the temporary folder (under /tmp when that
// one is too deep). A folder where "<folder>/<longest_name>" would not fit a socket address, or
// that `fit` refuses, is passed over.
RuntimeFolder runtime_directory(size_t longest_name, const FolderFit& fit = {});

// A FolderFit for the single instance: the lock file "<folder>/<name>.lock" can be opened.
std::optional<std::string> lock_file_opens(const std::string& folder, const std::string& name);

// The longest path a Unix socket address holds.
size_t max_socket_path();

struct SingleInstanceTiming {
    int connect_attempts = 40;
    std::chrono::milliseconds connect_interval{25};
    std::chrono::milliseconds answer_timeout{10000};
    // A peer that connects and then stalls is dropped after this long.
    std::chrono::milliseconds receive_timeout{15000};
    // Peers heard at once; more wait in the listen queue until one is done.
    size_t max_peers = 64;
    // Out of file descriptors: accepting stops for this long instead of retrying at once.
    std::chrono::milliseconds accept_pause{250};
};

// One instance per user: an flock on "<dir>/<name>.lock" decides the first instance, which then
// listens on "<dir>/<name>.sock". Only peers of the same user are heard, and each message is
// answered with 1. The listener runs on the default GLib main context.
//
// One frame per connection (`encode_frame`).
class UnixSingleInstance : public SingleInstanceTransport {
  public:
    UnixSingleInstance(std::string directory, std::string name, SingleInstanceTiming timing = {});
    ~UnixSingleInstance() override;
    UnixSingleInstance(const UnixSingleInstance&) = delete;
    UnixSingleInstance& operator=(const UnixSingleInstance&) = delete;

    bool claim(std::function<void(uint32_t tag, std::string_view data)> receiver) override;
    void send(uint32_t tag, std::string_view data) override;

    // A second start stops waiting as soon as `fd` becomes readable (the exit signals'
    // descriptor): it gives up the hand-over at once instead of waiting out its time-outs.
    void stop_when_readable(int fd) { m_stop_fd = fd; }

    const std::string& socket_path() const { return m_socket_path; }
    // Why the first instance could not listen (it still runs, as the only instance).
    const std::string& listen_error() const { return m_listen_error; }

    size_t peer_count() const { return m_peers.size(); }
    bool accepting() const { return m_accept_source != 0; }

    static constexpr uint32_t k_max_message_bytes = 1u << 20;

  private:
    struct Peer;
    static gboolean on_accept(gint fd, GIOCondition condition, gpointer self);
    static gboolean on_peer_readable(gint fd, GIOCondition condition, gpointer peer);
    static gboolean on_peer_timeout(gpointer peer);
    void drop_peer(int fd);
    bool start_listening();
    void stop_accepting();
    void resume_accepting();

    std::string m_lock_path;
    std::string m_socket_path;
    SingleInstanceTiming m_timing;
    int m_lock_fd = -1;
    int m_listen_fd = -1;
    int m_stop_fd = -1;
    guint m_accept_source = 0;
    guint m_pause_source = 0;
    bool m_owns_socket = false;
    std::string m_listen_error;
    std::function<void(uint32_t, std::string_view)> m_receiver;
    std::map<int, std::unique_ptr<Peer>> m_peers;
};

}  // namespace rizori::linux_shell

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

// The per-user folder for the lock and the socket: $XDG_RUNTIME_DIR when it is a folder of ours
// that only we can enter, else a 0700 folder of ours under the temporary folder. Nothing when no
// such folder can be had.
std::optional<std::string> runtime_directory();

struct SingleInstanceTiming {
    int connect_attempts = 40;
    std::chrono::milliseconds connect_interval{25};
    std::chrono::milliseconds answer_timeout{10000};
    // A peer that connects and then stalls is dropped after this long.
    std::chrono::milliseconds receive_timeout{15000};
};

// One instance per user: an flock on "<dir>/<name>.lock" decides the first instance, which then
// listens on "<dir>/<name>.sock". Only peers of the same user are heard, and each message is
// answered with 1. The listener runs on the default GLib main context.
//
// Frame on the socket: tag (u32, little endian), byte count (u32, little endian), the bytes.
class UnixSingleInstance : public SingleInstanceTransport {
  public:
    UnixSingleInstance(std::string directory, std::string name, SingleInstanceTiming timing = {});
    ~UnixSingleInstance() override;
    UnixSingleInstance(const UnixSingleInstance&) = delete;
    UnixSingleInstance& operator=(const UnixSingleInstance&) = delete;

    bool claim(std::function<void(uint32_t tag, std::string_view data)> receiver) override;
    void send(uint32_t tag, std::string_view data) override;

    const std::string& socket_path() const { return m_socket_path; }
    // Why the first instance could not listen (it still runs, as the only instance).
    const std::string& listen_error() const { return m_listen_error; }

    static constexpr uint32_t k_max_message_bytes = 1u << 20;

  private:
    struct Peer;
    static gboolean on_accept(gint fd, GIOCondition condition, gpointer self);
    static gboolean on_peer_readable(gint fd, GIOCondition condition, gpointer peer);
    static gboolean on_peer_timeout(gpointer peer);
    void drop_peer(int fd);
    bool start_listening();

    std::string m_lock_path;
    std::string m_socket_path;
    SingleInstanceTiming m_timing;
    int m_lock_fd = -1;
    int m_listen_fd = -1;
    guint m_accept_source = 0;
    bool m_owns_socket = false;
    std::string m_listen_error;
    std::function<void(uint32_t, std::string_view)> m_receiver;
    std::map<int, std::unique_ptr<Peer>> m_peers;
};

}  // namespace rizori::linux_shell

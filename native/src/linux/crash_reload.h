#pragma once

#include <chrono>
#include <cstddef>
#include <deque>

namespace rizori::linux_shell {

// How soon the page loads again after its web process died: at once while fewer than `limit`
// reloads happened within `window`, else when the oldest of them leaves it. A page that kills
// its process on every load so costs a few processes a minute, not a busy loop.
class ReloadBudget {
  public:
    using Clock = std::chrono::steady_clock;

    explicit ReloadBudget(size_t limit = 3,
                          std::chrono::milliseconds window = std::chrono::seconds(60))
        : m_limit(limit), m_window(window) {}

    // The wait before the reload for a crash at `now`; that reload counts from now + wait.
    std::chrono::milliseconds take(Clock::time_point now);

  private:
    size_t m_limit;
    std::chrono::milliseconds m_window;
    std::deque<Clock::time_point> m_reloads;
};

}  // namespace rizori::linux_shell

#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <vector>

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

// The message the window shows in place of a page whose web process keeps dying: what happens
// and when the page loads again, then the trouble met at start (`notices`), one per line.
std::string stopped_page_text(long long seconds, const std::vector<std::string>& notices);

}  // namespace rizori::linux_shell

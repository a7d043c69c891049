#include "linux/crash_reload.h"

namespace rizori::linux_shell {

std::chrono::milliseconds ReloadBudget::take(Clock::time_point now) {
    while (!m_reloads.empty() && m_reloads.front() + m_window <= now) m_reloads.pop_front();
    Clock::time_point at = now;
    if (m_limit == 0) return m_window;
    if (m_reloads.size() >= m_limit) {
        at = m_reloads[m_reloads.size() - m_limit] + m_window;
        if (at < now) at = now;
    }
    m_reloads.push_back(at);
    return std::chrono::ceil<std::chrono::milliseconds>(at - now);
}

std::string stopped_page_text(long long seconds, const std::vector<std::string>& notices) {
    std::string text = "Rizori's page stopped working several times in a row.\nIt loads again in " +
                       std::to_string(seconds) + (seconds == 1 ? " second." : " seconds.");
    for (const std::string& notice : notices) text += "\n" + notice;
    return text;
}

}  // namespace rizori::linux_shell

#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rizori {

inline constexpr std::string_view k_deep_link_event = "deep-link://new-url";

// The link test: exactly one argument after the program path, an absolute URL whose scheme
// is one of `schemes`. Answers the URL as the parser writes it.
std::optional<std::string> link_from_arguments(const std::vector<std::string>& args,
                                               const std::vector<std::string>& schemes);

// The payload of the deep-link event: a JSON array of the links.
std::string deep_link_payload(const std::vector<std::string>& links);

// The link service's state: its schemes and the current link, which a passing argument list
// replaces (never appends to).
class DeepLinkService {
  public:
    explicit DeepLinkService(std::vector<std::string> schemes) : m_schemes(std::move(schemes)) {}

    // Runs the link test; on success replaces the current link and answers the new list.
    std::optional<std::vector<std::string>> accept_arguments(const std::vector<std::string>& args);
    std::vector<std::string> current() const;
    const std::vector<std::string>& schemes() const { return m_schemes; }

  private:
    std::vector<std::string> m_schemes;
    mutable std::mutex m_lock;
    std::vector<std::string> m_current;
};

}  // namespace rizori

/*
 * Picks a link out of a program's argument list and keeps the latest one for later callers, with a
 * mutex guarding the stored list.
 */
#include "core/deep_link.h"

#include "core/json.h"
#include "core/url.h"

namespace rizori {

std::optional<std::string> link_from_arguments(const std::vector<std::string>& args,
                                               const std::vector<std::string>& schemes) {
    if (args.size() != 2) return std::nullopt;  // program path plus exactly one argument
    const std::optional<Url> url = parse_url(args[1]);
    if (!url) return std::nullopt;
    for (const std::string& scheme : schemes) {
        // An exact comparison, so a configured scheme must be spelled the way parse_url writes it.
        if (url->scheme == scheme) return url->serialize();
    }
    return std::nullopt;
}

std::string deep_link_payload(const std::vector<std::string>& links) {
    Json::Array items;
    for (const std::string& link : links) items.emplace_back(link);
    return Json(std::move(items)).dump();
}

// The link test runs before the lock is taken, as it reads only the arguments and m_schemes; a
// failed test leaves the current link untouched.
std::optional<std::vector<std::string>> DeepLinkService::accept_arguments(
    const std::vector<std::string>& args) {
    std::optional<std::string> link = link_from_arguments(args, m_schemes);
    if (!link) return std::nullopt;
    std::vector<std::string> list{std::move(*link)};
    std::lock_guard guard(m_lock);
    m_current = list;
    return list;
}

std::vector<std::string> DeepLinkService::current() const {
    // The copy is made under the lock, so callers can use it freely afterwards.
    std::lock_guard guard(m_lock);
    return m_current;
}

}  // namespace rizori

#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace rizori {

// One argument of a desktop entry's Exec line, always in double quotes so a path with blanks
// or shell characters stays one argument naming this program.
std::string quote_exec_argument(std::string_view argument);

// The launch-at-login entry: a desktop entry that starts `program_path` with `args`.
std::string launch_at_login_entry(std::string_view program_path,
                                  const std::vector<std::string>& args);

}  // namespace rizori

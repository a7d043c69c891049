/*
 * Builds the text of a desktop entry, passing the program path and each argument through two
 * layers of escaping before they join the Exec line.
 */
#include "core/launch_at_login.h"

namespace rizori {

std::string quote_exec_argument(std::string_view argument) {
    // Quoting rule first, then the string-value escapes of the entry file on top of it.
    std::string quoted = "\"";
    for (char c : argument) {
        // These four stay special inside double quotes, so each gets a backslash.
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted.push_back('\\');
        quoted.push_back(c);
    }
    quoted.push_back('"');
    std::string out;
    // This pass doubles the backslashes added above: a $ ends up as \\$ and a single backslash as
    // four. Line breaks become escapes, so an argument cannot end the Exec line early.
    for (char c : quoted) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '%':
                out += "%%";
                break;  // not a field code
            default:
                out.push_back(c);
        }
    }
    return out;
}

std::string launch_at_login_entry(std::string_view program_path,
                                  const std::vector<std::string>& args) {
    std::string exec = quote_exec_argument(program_path);
    for (const std::string& arg : args) exec += " " + quote_exec_argument(arg);
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Version=1.0\n"
           "Name=Rizori\n"
           "Exec=" +
           exec +
           "\n"
           "Terminal=false\n"
           "StartupNotify=false\n";
}

}  // namespace rizori

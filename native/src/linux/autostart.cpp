#include "linux/autostart.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace rizori::linux_shell {

namespace {

// Only these two codes lead to the user's folder. Another failure, such as a full disk (ENOSPC),
// is reported as it is.
bool refused(int error) { return error == EACCES || error == EPERM; }

std::string failure(const std::string& what, const std::string& path, int error) {
    return what + " " + path + ": " + std::strerror(error);
}

// Folders it makes are 0755 whatever the umask: the entry of a machine-wide folder is read by
// every user's session.
int make_folders(const std::string& folder) {
    for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string part = folder.substr(0, slash);
        if (mkdir(part.c_str(), 0755) == 0) {
            chmod(part.c_str(), 0755);
        } else if (errno != EEXIST) {
            return errno;
        }
        if (slash == std::string::npos) return 0;
    }
}

std::string parent_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    // "/a/b" gives "/a"; "/b" and a bare "b" both give "/".
    return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace

std::optional<std::string> DiskEntryFiles::read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

int DiskEntryFiles::write(const std::string& path, const std::string& text) {
    if (int error = make_folders(parent_of(path))) return error;
    // The temporary file lies beside the target so that the rename stays on one file system. The
    // process id keeps two processes from writing to the same temporary name.
    const std::string temp = path + ".tmp-" + std::to_string(getpid());
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return errno;
    size_t done = 0;
    while (done < text.size()) {
        // A write may take only part of the text, so each round continues at `done`; an
        // interrupted call is simply repeated.
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int error = errno ? errno : EIO;
            close(fd);
            unlink(temp.c_str());
            return error;
        }
        done += static_cast<size_t>(n);
    }
    fchmod(fd, 0644);  // independent of the umask
    // The data must reach the disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    if (fsync(fd) != 0 || close(fd) != 0) {
        const int error = errno;
        unlink(temp.c_str());
        return error;
    }
    // The rename swaps the file in one step: a reader sees the old entry or the new one, not a
    // mixture.
    if (rename(temp.c_str(), path.c_str()) != 0) {
        const int error = errno;
        unlink(temp.c_str());
        return error;
    }
    return 0;
}

int DiskEntryFiles::remove(const std::string& path) {
    if (unlink(path.c_str()) != 0) return errno;
    return 0;
}

XdgAutostartStore::XdgAutostartStore(std::string system_folder, std::string user_folder,
                                     std::string file_name, EntryFiles& files)
    : m_system_path(system_folder + "/" + file_name),
      m_user_path(user_folder + "/" + file_name),
      m_files(files) {}

std::string XdgAutostartStore::default_system_folder() {
    const char* const* dirs = g_get_system_config_dirs();
    const std::string first = dirs && dirs[0] ? dirs[0] : "/etc/xdg";
    return first + "/autostart";
}

std::string XdgAutostartStore::default_user_folder() {
    return std::string(g_get_user_config_dir()) + "/autostart";
}

std::optional<std::string> XdgAutostartStore::read() {
    if (std::optional<std::string> entry = m_files.read(m_system_path)) return entry;
    return m_files.read(m_user_path);
}

PlatformError XdgAutostartStore::write(const std::string& entry) {
    const int error = m_files.write(m_system_path, entry);
    if (error == 0) return std::nullopt;
    if (!refused(error)) return failure("cannot write", m_system_path, error);
    if (const int user_error = m_files.write(m_user_path, entry)) {
        return failure("cannot write", m_user_path, user_error);
    }
    return std::nullopt;
}

PlatformError XdgAutostartStore::remove() {
    // Both places: an entry left in either would still start the program.
    const int system_error = m_files.remove(m_system_path);
    // A missing file counts as removed. A refusal is held back so that the user's entry is still
    // tried.
    if (system_error != 0 && system_error != ENOENT && !refused(system_error)) {
        return failure("cannot remove", m_system_path, system_error);
    }
    const int user_error = m_files.remove(m_user_path);
    if (user_error != 0 && user_error != ENOENT)
        return failure("cannot remove", m_user_path, user_error);
    // Reported only now, with the user's entry already gone: the machine-wide one is still there
    // and would start the program.
    if (refused(system_error)) return failure("cannot remove", m_system_path, system_error);
    return std::nullopt;
}

}  // namespace rizori::linux_shell

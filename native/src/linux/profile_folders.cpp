/*
 * Makes a profile folder private and proves by a real test file that it can be written, copies
 * folder trees, and ties a temporary folder to the life of one object. File system failures come
 * back as values: a finished sentence, false, or an empty path. copy_folder refuses the empty path
 * a failed ScratchFolder gives, so the two can be chained.
 */
#include "linux/profile_folders.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace rizori::linux_shell {

namespace {

std::string cannot_write(const std::string& path, int error) {
    return "Can't write " + path + ": " + cause_text(error);
}

// One block, the least a file of the web view takes: a full file system refuses it at once.
int write_test_file(const std::string& folder) {
    std::string path = folder + "/.write-check-XXXXXX";
    const int fd = mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) return errno;
    static const char block[4096] = {};
    int error = 0;
    // A short write goes on where it stopped and an interrupted one is repeated; a write of 0
    // bytes counts as EIO, so the loop can't spin.
    for (size_t done = 0; done < sizeof block && error == 0;) {
        const ssize_t n = write(fd, block + done, sizeof block - done);
        if (n > 0)
            done += static_cast<size_t>(n);
        else if (n < 0 && errno != EINTR)
            error = errno;
        else if (n == 0)
            error = EIO;
    }
    if (close(fd) != 0 && error == 0) error = errno;
    unlink(path.c_str());
    return error;
}

}  // namespace

std::string cause_text(int error) {
    std::string text = std::strerror(error);
    // Only a capital followed by something after 'Z' is lowered: "No space" becomes "no space",
    // while "I/O" keeps its capital.
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && (text.size() < 2 || text[1] > 'Z'))
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

std::optional<std::string> prepare_profile_folder(const std::string& path) {
    std::error_code made;
    std::filesystem::create_directories(path, made);
    if (made) return cannot_write(path, made.value());
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return cannot_write(path, errno);
    // Only a folder left open needs the change (a read-only one refuses even a no-op).
    if ((st.st_mode & 07777) != 0700 && chmod(path.c_str(), 0700) != 0)
        return cannot_write(path, errno);
    if (const int error = write_test_file(path)) return cannot_write(path, error);
    return std::nullopt;
}

bool copy_folder(const std::string& from, const std::string& to) {
    if (to.empty()) return false;
    // Nothing is overwritten: a file already present under the same name in `to` makes the copy
    // fail.
    std::error_code failed;
    std::filesystem::copy(
        from, to,
        std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks,
        failed);
    return !failed;
}

ScratchFolder::ScratchFolder(const char* name_template) {
    if (gchar* made = g_dir_make_tmp(name_template, nullptr)) {
        m_path = made;
        g_free(made);
    }
}

ScratchFolder::~ScratchFolder() {
    std::error_code ignored;
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
}

}  // namespace rizori::linux_shell

#pragma once

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

namespace rizori::linux_shell {

// A program started with standard input, output or error closed would hand those numbers to the
// first files it opens (the lock file, say), and warnings would then be written into them. Each
// one that is closed gets /dev/null, before anything else is opened. Kept inheritable: the entry
// program passes them on to the shell.
inline void open_missing_std_streams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int null_fd = open("/dev/null", O_RDWR);
        if (null_fd >= 0 && null_fd != fd) {
            dup2(null_fd, fd);
            close(null_fd);
        }
    }
}

}  // namespace rizori::linux_shell

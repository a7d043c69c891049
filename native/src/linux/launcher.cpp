// The program's entry. Loading the toolkit and the web view's libraries takes about a tenth of a
// second, before any code of ours could install a signal handler; a SIGTERM in that time would
// kill the program outright. So this small program, which loads nothing, blocks the exit signals
// and runs the shell in its place: a signal stays pending across the exec until the shell has
// its handlers and unblocks it, and then ends the program with 0.
#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "linux/std_streams.h"

#ifndef RIZORI_SHELL_NAME
#error "RIZORI_SHELL_NAME names the shell executable"
#endif

namespace {

// Writes "<folder of this program>/<relative>" into `out`; false when it does not fit.
bool beside_us(const char* self, const char* relative, char* out, size_t size) {
    const char* slash = strrchr(self, '/');
    const size_t folder = slash ? static_cast<size_t>(slash - self) : 0;
    const int n = snprintf(out, size, "%.*s/%s", static_cast<int>(folder), self, relative);
    return n > 0 && static_cast<size_t>(n) < size;
}

}  // namespace

int main(int argc, char** argv) {
    rizori::linux_shell::open_missing_std_streams();
    sigset_t exit_signals;
    sigemptyset(&exit_signals);
    sigaddset(&exit_signals, SIGTERM);
    sigaddset(&exit_signals, SIGINT);
    sigaddset(&exit_signals, SIGHUP);
    sigprocmask(SIG_BLOCK, &exit_signals, nullptr);

    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        perror("rizori: cannot find its own executable");
        return 101;
    }
    self[n] = '\0';
    // The shell names this program as its own path (for the launch-at-login entry and the
    // hand-over), so argv[0] becomes its full path.
    argv[0] = self;
    (void)argc;
    char shell[PATH_MAX];
    // Beside us in the build tree, under lib/rizori when installed.
    const char* const places[] = {RIZORI_SHELL_NAME, "../lib/rizori/" RIZORI_SHELL_NAME};
    for (const char* place : places) {
        if (beside_us(self, place, shell, sizeof shell) && access(shell, X_OK) == 0) {
            execv(shell, argv);
            fprintf(stderr, "rizori: cannot run %s: %s\n", shell, strerror(errno));
            return 101;
        }
    }
    fprintf(stderr, "rizori: no %s beside %s\n", RIZORI_SHELL_NAME, self);
    return 101;
}

// Firmware entry point of the host build. Until the runtime's start-up lands it prints the
// version banner and idles until it is interrupted.

#include "version.h"

#include <csignal>
#include <cstdio>

int main() {
    const Version* v = version_get();
    std::fprintf(
        stderr,
        "\r\n\t%s version:\t%s\r\n\tBuild date:\t\t%s\r\n\tGit Commit:\t\t%s (%s)%s\r\n\tGit Branch:\t\t%s\r\n",
        "Firmware",
        version_get_version(v),
        version_get_builddate(v),
        version_get_githash(v),
        version_get_gitbranchnum(v),
        version_get_dirty_flag(v) ? " (dirty)" : "",
        version_get_gitbranch(v));

    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    int received = 0;
    sigwait(&set, &received);
    return 0;
}

#include "child_run.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quarry::test {

std::string ChildEnd::describe() const
{
    if (hung)
        return "no end within the time limit";
    if (exited)
        return "exit status " + std::to_string(status);
    const char *name = strsignal(signal);
    return "signal " + std::to_string(signal) + " (" + (name ? name : "?") + ")";
}

ChildEnd run_in_child(const ChildSettings &settings, const std::function<int()> &body)
{
    std::fflush(nullptr); // nothing buffered is written twice
    const pid_t pid = fork();
    ChildEnd end;
    if (pid < 0) {
        end.status = -errno;
        return end;
    }
    if (pid == 0) {
        if (!settings.errorFile.empty()) {
            const int fd = open(settings.errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd < 0 || dup2(fd, 2) < 0)
                _exit(120);
        }
        if (!settings.folder.empty() && chdir(settings.folder.c_str()) != 0)
            _exit(121);
        if (settings.fileSizeLimit >= 0) {
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{static_cast<rlim_t>(settings.fileSizeLimit), static_cast<rlim_t>(settings.fileSizeLimit)};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                _exit(122);
        }
        std::signal(SIGALRM, SIG_DFL);
        alarm(settings.seconds);
        const int status = body();
        std::fflush(nullptr);
        _exit(status);
    }
    int raw = 0;
    while (waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(raw)) {
        end.exited = true;
        end.status = WEXITSTATUS(raw);
    } else if (WIFSIGNALED(raw)) {
        end.signal = WTERMSIG(raw);
        end.hung = end.signal == SIGALRM;
    }
    return end;
}

} // namespace quarry::test

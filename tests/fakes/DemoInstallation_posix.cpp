#include "tests/fakes/MakeDemoInstallation.h"
#include "tests/fakes/WaitUntil.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

// fork and exec rather than QProcess: ThreadSanitizer follows a plain fork, while the way QProcess
// starts a child leaves it reporting false races in the parent afterwards.
void MakeDemoInstallation(const QString& dir)
{
    const std::string script = PELORIN_SOURCE_DIR "/scripts/make-demo-installation";
    const std::string target = dir.toStdString();
    const pid_t child = ::fork();
    if (child < 0)
        throw std::runtime_error("make-demo-installation: cannot fork");
    if (child == 0) {
        const int devNull = ::open("/dev/null", O_WRONLY);
        if (devNull >= 0)
            ::dup2(devNull, STDOUT_FILENO);
        ::execlp("bash", "bash", script.c_str(), target.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    if (!WaitUntil([&] { return ::waitpid(child, &status, WNOHANG) != 0; }, std::chrono::seconds(30))) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        throw std::runtime_error("make-demo-installation: no end after 30 s");
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("make-demo-installation failed (see its standard error)");
}

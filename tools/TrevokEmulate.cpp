#include "TrevokEmulate.h"

#include "SimBench.h"
#include "SimBenchFile.h"
#include "SimUsbTestbed.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>

extern char** environ;

namespace {

const char* const s_help =
    "usage: trevok emulate BENCH.json -- COMMAND [ARGS...]\n"
    "Runs COMMAND with the instruments of the bench file present as USB devices:\n"
    "each FTDI chip of the simulated bench is emulated at the USB level on umockdev,\n"
    "so that a program using the library's libftdi backend finds and measures them.\n"
    "COMMAND runs with UMOCKDEV_DIR and umockdev's preload library in its\n"
    "environment, with TREVOK_FTDI_BACKEND=libftdi and without TREVOK_SIMULATION;\n"
    "trevok exits with COMMAND's exit status.\n";

int usageError(const std::string& message)
{
    std::cerr << "trevok emulate: " << message << "\n" << s_help;
    return 2;
}

// LD_PRELOAD with umockdev's library first, keeping what was preloaded.
std::string preloadList()
{
    std::string list = TREVOK_UMOCKDEV_PRELOAD;
    if (const char* existing = std::getenv("LD_PRELOAD")) {
        if (*existing)
            list += std::string(" ") + existing;
    }
    return list;
}

int waitForChild(pid_t child)
{
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            std::cerr << "trevok emulate: waiting for the command failed: " << std::strerror(errno) << "\n";
            return 1;
        }
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return 1;
}

} // namespace

int runEmulate(const std::vector<std::string>& arguments)
{
    if (!arguments.empty() && (arguments[0] == "--help" || arguments[0] == "-h")) {
        std::cout << s_help;
        return 0;
    }
    if (arguments.size() < 3 || arguments[1] != "--")
        return usageError("expected BENCH.json -- COMMAND [ARGS...]");

    SimBenchFile description;
    QString message;
    if (!SimBenchFile::read(QString::fromStdString(arguments[0]), &description, &message)) {
        std::cerr << "trevok emulate: " << message.toStdString() << "\n";
        return 1;
    }
    SimBench bench(description);
    // Sets UMOCKDEV_DIR in this process's environment, which the command inherits.
    SimUsbTestbed testbed(bench.bus());
    if (!testbed.isValid()) {
        std::cerr << "trevok emulate: " << testbed.errorText().toStdString() << "\n";
        return 1;
    }
    setenv("UMOCKDEV_DIR", testbed.rootDirectory().toLocal8Bit().constData(), 1);
    setenv("LD_PRELOAD", preloadList().c_str(), 1);
    // The command sees the instruments as USB devices, which the libftdi
    // backend reaches; a bench named in the caller's environment would hide them.
    setenv("TREVOK_FTDI_BACKEND", "libftdi", 1);
    unsetenv("TREVOK_SIMULATION");

    std::vector<char*> argv;
    for (size_t i = 2; i < arguments.size(); ++i)
        argv.push_back(const_cast<char*>(arguments[i].c_str()));
    argv.push_back(nullptr);
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ);
    // Only the command needs the preload library: this process serves the
    // test bed's sockets with its own code.
    unsetenv("LD_PRELOAD");
    if (spawned != 0) {
        std::cerr << "trevok emulate: cannot run " << arguments[2] << ": " << std::strerror(spawned) << "\n";
        return 127;
    }
    // An interrupt at the terminal reaches the command too; let it decide.
    std::signal(SIGINT, SIG_IGN);
    const int status = waitForChild(child);
    std::signal(SIGINT, SIG_DFL);
    return status;
}

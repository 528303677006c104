/*
 * Implements the emulate command. It reads a bench file, builds the simulated bench and a USB test
 * bed on its FTDI bus, arms the file's USB faults, and then spawns the command with an environment
 * that points it at the test bed. The test bed lives in this process for the whole run, so its
 * counters can still be read after the child ends and written as a JSON report. The variables must
 * be set before posix_spawnp and LD_PRELOAD removed right after, because the child takes its
 * environment at spawn time.
 */
#include "TrevokEmulate.h"

#include "SimBench.h"
#include "SimBenchFile.h"
#include "SimCamera.h"
#include "SimFtdiBus.h"
#include "SimFtdiChip.h"
#include "SimPD.h"
#include "SimUsbTestbed.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>

// Passed to posix_spawnp so that the child gets the variables set with setenv just before the
// spawn.
extern char** environ;

namespace {

const char* const s_help =
    "usage: trevok emulate [--report FILE] BENCH.json -- COMMAND [ARGS...]\n"
    "Runs COMMAND with the instruments of the bench file present as USB devices:\n"
    "each FTDI chip of the simulated bench is emulated at the USB level on umockdev,\n"
    "so that a program using the library's libftdi backend finds and measures them.\n"
    "COMMAND runs with UMOCKDEV_DIR and umockdev's preload library in its\n"
    "environment, with TREVOK_FTDI_BACKEND=libftdi and without TREVOK_SIMULATION;\n"
    "trevok exits with COMMAND's exit status.\n"
    "  --report FILE  after COMMAND ended, write what each emulated chip did as\n"
    "                 JSON: bytes sent to the host, time its instrument waited on\n"
    "                 a full FIFO, overflowed requests and lost bytes, per device\n"
    "                 and per interface\n";

// The help text follows the message, and 2 is the usage-error status that runEmulate documents.
int usageError(const std::string& message)
{
    std::cerr << "trevok emulate: " << message << "\n" << s_help;
    return 2;
}

// LD_PRELOAD with umockdev's library first, keeping what was preloaded.
std::string preloadList()
{
    // The preload path comes from the compile-time macro TREVOK_UMOCKDEV_PRELOAD. An LD_PRELOAD
    // that is set but empty adds nothing, so no stray space is appended.
    std::string list = TREVOK_UMOCKDEV_PRELOAD;
    if (const char* existing = std::getenv("LD_PRELOAD")) {
        if (*existing)
            list += std::string(" ") + existing;
    }
    return list;
}

const char* chipName(int chipType)
{
    // An empty name is replaced, so messages and the report never carry an empty chip field.
    const char* name = USBIFtdiBackend::chipName(static_cast<unsigned>(chipType));
    return *name ? name : "unknown";
}

// Arms the bench file's USB faults of one instrument's chip; false with a
// message for an interface the chip does not have.
bool armUsbFaults(SimUsbTestbed& testbed, const std::shared_ptr<SimFtdiChip>& chip, const QString& serial,
                  const std::vector<SimUsbFault::Placed>& faults, std::string* message)
{
    for (const SimUsbFault::Placed& placed : faults) {
        // A serial that is not on the bench (null chip) and an interface index beyond the chip's
        // ports both stop arming. Faults injected for earlier entries are not withdrawn.
        if (!chip || placed.interfaceIndex >= chip->portCount()) {
            *message = serial.toStdString() + ": a USB fault on interface B, but its " +
                       (chip ? chipName(chip->chipType()) : "chip") + " has interface A only";
            return false;
        }
        testbed.injectInFault(chip, placed.interfaceIndex, placed.fault);
    }
    return true;
}

bool armBenchUsbFaults(SimUsbTestbed& testbed, const SimBench& bench, const SimBenchFile& description,
                       std::string* message)
{
    // Cameras are armed before photodiode units, and the first failure stops the rest, so the
    // message names a single instrument.
    for (const SimCameraConfig& camera : description.cameras) {
        const auto instrument = bench.camera(camera.serial);
        if (!armUsbFaults(testbed, instrument ? instrument->chip() : nullptr, camera.serial, camera.usbFaults, message))
            return false;
    }
    for (const SimPDConfig& pd : description.pds) {
        const auto instrument = bench.pd(pd.serial);
        if (!armUsbFaults(testbed, instrument ? instrument->chip() : nullptr, pd.serial, pd.usbFaults, message))
            return false;
    }
    return true;
}

// The five figures of an interface, or of a device summed over its interfaces.
struct Figures
{
    long long bytesToHost = 0;
    double heldBackMs = 0.0;
    double longestHoldBackMs = 0.0;
    long long overflows = 0;
    long long lostBytes = 0;

    void add(const Figures& other)
    {
        bytesToHost += other.bytesToHost;
        heldBackMs += other.heldBackMs;
        // The longest hold-back is a maximum, not a sum, so a device reports the longest wait of
        // any of its interfaces.
        longestHoldBackMs = std::max(longestHoldBackMs, other.longestHoldBackMs);
        overflows += other.overflows;
        lostBytes += other.lostBytes;
    }
    void writeTo(QJsonObject& object) const
    {
        // QJsonValue holds numbers as doubles, so the 64-bit counts are converted explicitly.
        object.insert(QStringLiteral("bytesToHost"), static_cast<double>(bytesToHost));
        object.insert(QStringLiteral("heldBackMs"), heldBackMs);
        object.insert(QStringLiteral("longestHoldBackMs"), longestHoldBackMs);
        object.insert(QStringLiteral("overflows"), static_cast<double>(overflows));
        object.insert(QStringLiteral("lostBytes"), static_cast<double>(lostBytes));
    }
};

// Writes the report under a temporary name and renames it, so that no
// half-written report is left; false with a message.
bool writeReport(const std::string& fileName, SimUsbTestbed& testbed, const SimBench& bench, std::string* message)
{
    QJsonArray devices;
    // Writes one device object per chip on the bench bus, in the bus's order, each holding its
    // totals and a per-interface array.
    for (const std::shared_ptr<SimFtdiChip>& chip : bench.bus()->chips()) {
        const std::vector<SimUsbInEndpoint::Counters> counters = testbed.inCounters(chip);
        QJsonObject device;
        device.insert(QStringLiteral("serial"), chip->serialNumber());
        device.insert(QStringLiteral("chip"), QString::fromLatin1(chipName(chip->chipType())));
        Figures total;
        QJsonArray interfaces;
        for (int port = 0; port < chip->portCount(); ++port) {
            Figures figures;
            // The test bed may return fewer counters than the chip has ports. Such a port reports
            // zero bytes, overflows and lost bytes but still gets its hold-back times from the
            // chip.
            if (static_cast<size_t>(port) < counters.size()) {
                figures.bytesToHost = counters[static_cast<size_t>(port)].bytesToHost;
                figures.overflows = counters[static_cast<size_t>(port)].overflows;
                figures.lostBytes = counters[static_cast<size_t>(port)].lostBytes;
            }
            figures.heldBackMs = chip->heldBackMs(port);
            figures.longestHoldBackMs = chip->longestHoldBackMs(port);
            total.add(figures);
            QJsonObject entry;
            // Port 0 is labelled A and every other port B.
            entry.insert(QStringLiteral("interface"), port == 0 ? QStringLiteral("A") : QStringLiteral("B"));
            figures.writeTo(entry);
            interfaces.append(entry);
        }
        total.writeTo(device);
        device.insert(QStringLiteral("interfaces"), interfaces);
        devices.append(device);
    }
    QJsonObject report;
    report.insert(QStringLiteral("devices"), devices);
    // QSaveFile writes to a temporary file, and commit() renames it over the target. The chain
    // stops at the first step that fails, and errorString describes that step.
    QSaveFile file(QString::fromStdString(fileName));
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(report).toJson()) < 0 || !file.commit()) {
        *message = "cannot write '" + fileName + "': " + file.errorString().toStdString();
        return false;
    }
    return true;
}

int waitForChild(pid_t child)
{
    int status = 0;
    // The wait is retried when a signal interrupts waitpid; any other error ends it with status 1.
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            std::cerr << "trevok emulate: waiting for the command failed: " << std::strerror(errno) << "\n";
            return 1;
        }
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    // This follows the shell convention: a command ended by signal 15 gives 143.
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return 1;
}

} // namespace

int runEmulate(const std::vector<std::string>& arguments)
{
    // Help is recognised only as the first argument, so a "-h" after "--" goes to the command.
    if (!arguments.empty() && (arguments[0] == "--help" || arguments[0] == "-h")) {
        std::cout << s_help;
        return 0;
    }
    std::string reportFile;
    size_t first = 0;
    // For example, "--report r.json bench.json -- ls" sets first to 2. The bench file is then at
    // index 2, "--" at 3 and the command at 4, so first+3 arguments are the minimum.
    if (!arguments.empty() && arguments[0] == "--report") {
        // A file name of "--" is refused, because it means --report has swallowed the separator.
        if (arguments.size() < 2 || arguments[1].empty() || arguments[1] == "--")
            return usageError("--report needs a file name");
        reportFile = arguments[1];
        first = 2;
    }
    if (arguments.size() < first + 3 || arguments[first + 1] != "--")
        return usageError("expected [--report FILE] BENCH.json -- COMMAND [ARGS...]");
    const std::string& benchFile = arguments[first];
    const size_t commandAt = first + 2;

    SimBenchFile description;
    QString message;
    if (!SimBenchFile::read(QString::fromStdString(benchFile), &description, &message)) {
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
    std::string problem;
    if (!armBenchUsbFaults(testbed, bench, description, &problem)) {
        std::cerr << "trevok emulate: " << benchFile << ": " << problem << "\n";
        return 1;
    }
    setenv("UMOCKDEV_DIR", testbed.rootDirectory().toLocal8Bit().constData(), 1);
    setenv("LD_PRELOAD", preloadList().c_str(), 1);
    // The command sees the instruments as USB devices, which the libftdi
    // backend reaches; a bench named in the caller's environment would hide them.
    setenv("TREVOK_FTDI_BACKEND", "libftdi", 1);
    unsetenv("TREVOK_SIMULATION");

    // The argv entries point into the caller's strings, which outlive the spawn. The const_cast is
    // needed only because posix_spawnp takes char* const[], and the trailing null ends the list.
    std::vector<char*> argv;
    for (size_t i = commandAt; i < arguments.size(); ++i)
        argv.push_back(const_cast<char*>(arguments[i].c_str()));
    argv.push_back(nullptr);
    pid_t child = 0;
    // posix_spawnp searches PATH for argv[0] and returns an error number rather than setting
    // errno, which is why strerror takes spawned.
    const int spawned = posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ);
    // Only the command needs the preload library: this process serves the
    // test bed's sockets with its own code.
    unsetenv("LD_PRELOAD");
    if (spawned != 0) {
        std::cerr << "trevok emulate: cannot run " << arguments[commandAt] << ": " << std::strerror(spawned) << "\n";
        // 127 is the shell's status for a command that could not be run.
        return 127;
    }
    // An interrupt at the terminal reaches the command too; let it decide.
    std::signal(SIGINT, SIG_IGN);
    const int status = waitForChild(child);
    // The default is restored once the child has ended, so Ctrl-C while the report is written
    // stops trevok as usual.
    std::signal(SIGINT, SIG_DFL);
    if (!reportFile.empty() && !writeReport(reportFile, testbed, bench, &problem)) {
        std::cerr << "trevok emulate: " << problem << "\n";
        // A failed report keeps the command's nonzero status and turns a success into 2.
        return status != 0 ? status : 2;
    }
    return status;
}

// A simulated bench: a virtual FTDI bus with the virtual instruments that a
// bench file describes, all cameras wired to one sync line.
//
// installFromEnvironment makes the process's default FTDI backend the bench
// named by TREVOK_SIMULATION, built on first use of the USB layer and kept
// for the life of the process. A bench file that cannot be read gives a
// backend that lists no devices and names the problem.
#ifndef SIMBENCH_H
#define SIMBENCH_H

#include "SimBenchFile.h"

#include <memory>
#include <vector>

class SimCamera;
class SimFtdiBus;
class SimSyncLine;

class SimBench
{
public:
    explicit SimBench(const SimBenchFile& description);

    const std::shared_ptr<SimFtdiBus>& bus() const { return m_bus; }
    const std::vector<std::shared_ptr<SimCamera>>& cameras() const { return m_cameras; }
    // The camera with that serial number (case-insensitive), or none.
    std::shared_ptr<SimCamera> camera(const QString& serial) const;
    const std::shared_ptr<SimSyncLine>& syncLine() const { return m_syncLine; }

    // Sets the FTDI backend factory to read TREVOK_SIMULATION; idempotent.
    static void installFromEnvironment();

private:
    std::shared_ptr<SimFtdiBus> m_bus;
    std::shared_ptr<SimSyncLine> m_syncLine;
    std::vector<std::shared_ptr<SimCamera>> m_cameras;
};

#endif

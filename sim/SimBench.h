// A simulated bench: a virtual FTDI bus with the virtual instruments that a
// bench file describes, all cameras and photodiode units wired to one sync
// line. A unit sends 2^n sample packets per tick, n being the hardware
// averaging of the camera that drives the line.
//
// backendFromFile builds the bench a bench file describes and hands out its
// bus as an FTDI backend that keeps the bench alive; a bench file that cannot
// be read gives a backend that lists no devices and names the problem.
// current() hands tests that use bench files the bench built last, e.g.
// to fire a camera's trigger on demand:
//   SimBench::current()->camera("KWBP018010001")->fireTrigger();
#ifndef SIMBENCH_H
#define SIMBENCH_H

#include "SimBenchFile.h"

#include <memory>
#include <vector>

class SimCamera;
class SimFtdiBus;
class USBIFtdiBackend;
class SimPD;
class SimSyncLine;

class SimBench
{
public:
    explicit SimBench(const SimBenchFile& description);
    ~SimBench();
    SimBench(const SimBench&) = delete;
    SimBench& operator=(const SimBench&) = delete;

    const std::shared_ptr<SimFtdiBus>& bus() const { return m_bus; }
    const std::vector<std::shared_ptr<SimCamera>>& cameras() const { return m_cameras; }
    // The camera with that serial number (case-insensitive), or none.
    std::shared_ptr<SimCamera> camera(const QString& serial) const;
    const std::vector<std::shared_ptr<SimPD>>& pds() const { return m_pds; }
    // The photodiode unit with that serial number (case-insensitive), or none.
    std::shared_ptr<SimPD> pd(const QString& serial) const;
    const std::shared_ptr<SimSyncLine>& syncLine() const { return m_syncLine; }
    // The hardware averaging (0 to 15) last sent to the camera that drives the line; 0 without one.
    int driverAveraging() const;

    static std::shared_ptr<USBIFtdiBackend> backendFromFile(const QString& fileName);
    // The bench built last by backendFromFile while something still uses its
    // bus; none before the first, or when the file could not be read.
    static std::shared_ptr<SimBench> current();

private:
    std::shared_ptr<SimFtdiBus> m_bus;
    std::shared_ptr<SimSyncLine> m_syncLine;
    std::vector<std::shared_ptr<SimCamera>> m_cameras;
    std::vector<std::shared_ptr<SimPD>> m_pds;
};

#endif

// A virtual FTDI bus that notes, at each port reset, which interfaces of
// the chip were open then: a reset goes to the whole chip, so its other
// interfaces must be closed before it.
#ifndef RESETWATCHINGBUS_H
#define RESETWATCHINGBUS_H

#include "QtTestPrinters.h"
#include "SimFtdiBus.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>
#include <vector>

class ResetWatchingBus : public SimFtdiBus
{
public:
    // One entry per reset: the chip's serial number and its open ports,
    // e.g. "KWBP018010001 open: B".
    QStringList resets() const
    {
        std::lock_guard<std::mutex> lock(m_watchMutex);
        return m_resets;
    }

    int resetPort(Handle handle) override
    {
        // Which chip the handle is on shows in its reset counts afterwards.
        struct Seen
        {
            std::shared_ptr<SimFtdiChip> chip;
            QString open;
            int resets = 0;
        };
        std::vector<Seen> before;
        for (const auto& chip : chips()) {
            Seen seen{chip, QString(), 0};
            for (int port = 0; port < chip->portCount(); ++port) {
                if (chip->isOpen(port))
                    seen.open += port == SimFtdiChip::PortA ? QStringLiteral("A") : QStringLiteral("B");
                seen.resets += chip->settings(port).portResetCount;
            }
            before.push_back(seen);
        }
        const int status = SimFtdiBus::resetPort(handle);
        for (const Seen& seen : before) {
            int resets = 0;
            for (int port = 0; port < seen.chip->portCount(); ++port)
                resets += seen.chip->settings(port).portResetCount;
            if (resets != seen.resets) {
                std::lock_guard<std::mutex> lock(m_watchMutex);
                m_resets.append(seen.chip->serialNumber() + QStringLiteral(" open: ") + seen.open);
            }
        }
        return status;
    }

private:
    mutable std::mutex m_watchMutex;
    QStringList m_resets;
};

#endif

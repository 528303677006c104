// What the packet processor takes from the driver document during a run: the
// sources whose data make up a scan set, and the document's end-of-run step.
#ifndef TREVOKDRIVERIPACKETPROCESSORCONTEXT_H
#define TREVOKDRIVERIPACKETPROCESSORCONTEXT_H

#include <QList>
#include <QSet>

class TrevokDriverIPacketProcessorContext
{
public:
    virtual ~TrevokDriverIPacketProcessorContext() = default;

    // In ascending order.
    virtual QList<int> cameraNumbers() const = 0;
    virtual QList<int> pdNumbers() const = 0;
    // The unit's enabled channels as channel indices (0 for channel 1, 1 for channel 2).
    virtual QSet<int> pdEnabledChannels(int pdNumber) const = 0;
    // Called once when a run has ended and its calculations are finished.
    virtual void endOfRun(bool deviceFailed) = 0;
};

#endif

#include "TrevokDriverIScanSink.h"

#include <QString>

int TrevokDriverIScanSink::queueLimit()
{
    // Read once: a run's sources must agree on the limit.
    static const int s_limit = [] {
        bool ok = false;
        const int value = qEnvironmentVariable("TREVOK_SCAN_QUEUE_LIMIT").toInt(&ok);
        return ok && value > 0 ? value : 0;
    }();
    return s_limit;
}

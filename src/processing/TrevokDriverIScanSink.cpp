#include "TrevokDriverIScanSink.h"

#include <QString>

#include <cstdio>

int TrevokDriverIScanSink::queueLimit()
{
    // Read once: a run's sources must agree on the limit.
    static const int s_limit = [] {
        const QString text = qEnvironmentVariable("TREVOK_SCAN_QUEUE_LIMIT");
        if (text.isEmpty())
            return 0;
        bool ok = false;
        const int value = text.trimmed().toInt(&ok);
        if (ok && value > 0)
            return value;
        // A limit the host meant to set and that does not hold must not go unnoticed.
        std::fprintf(stderr,
                     "Trevok: TREVOK_SCAN_QUEUE_LIMIT is \"%s\", which is not a positive integer: it is ignored, "
                     "and every run keeps room for its whole scan count.\n",
                     text.toLocal8Bit().constData());
        return 0;
    }();
    return s_limit;
}

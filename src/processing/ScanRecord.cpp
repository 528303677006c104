#include "ScanRecord.h"

void ScanRecord::copyValuesTo(TrevokDriverResult& out) const
{
    if (holds == Holds::Scan) {
        // Assigning reuses out's storage and keeps the scan's form.
        out = scan;
        return;
    }
    const size_t count = counts.size();
    double* to = out.assignReal(static_cast<int>(count)).data();
    const quint16* from = counts.data();
    for (size_t i = 0; i < count; ++i)
        to[i] = from[i];
}

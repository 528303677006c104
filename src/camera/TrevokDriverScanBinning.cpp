#include "TrevokDriverScanBinning.h"

#include "TrevokDriverResult.h"

namespace TrevokDriverScanBinning {

int shiftFor(int binning, bool halfBinningInHardware)
{
    if (binning <= 0)
        return 0;
    const int shift = halfBinningInHardware ? binning - 1 : binning;
    return shift < 0 ? 0 : shift;
}

void writeBinned(const unsigned short* raw, int outputCount, int shift, bool reverse, TrevokDriverResult& scan)
{
    TrevokDriverResult::Values& values = scan.values();
    values.resize(static_cast<size_t>(outputCount));
    const int group = 1 << shift;
    for (int k = 0; k < outputCount; ++k) {
        unsigned sum = 0;
        const unsigned short* first = raw + k * group;
        for (int i = 0; i < group; ++i)
            sum += first[i];
        const int target = reverse ? outputCount - 1 - k : k;
        values[static_cast<size_t>(target)] = TrevokDriverResult::Value(static_cast<double>(sum >> shift), 0.0);
    }
    scan.setState(TrevokDriverResult::Valid);
}

} // namespace TrevokDriverScanBinning

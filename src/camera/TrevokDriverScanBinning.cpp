#include "TrevokDriverScanBinning.h"

#include "TrevokDriverResult.h"

#include <cstddef>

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
    // Output positions by signed index, not by pointer: a reversed scan of
    // no pixels (a sensor that reports none) must not step outside its storage.
    std::ptrdiff_t position = reverse ? outputCount - 1 : 0;
    const std::ptrdiff_t step = reverse ? -1 : 1;

    if (shift == 0) {
        for (int k = 0; k < outputCount; ++k, position += step)
            values[static_cast<size_t>(position)] = TrevokDriverResult::Value(raw[k], 0.0);
    } else {
        const int group = 1 << shift;
        for (int k = 0; k < outputCount; ++k, position += step) {
            unsigned sum = 0;
            for (int i = 0; i < group; ++i)
                sum += raw[k * group + i];
            values[static_cast<size_t>(position)] = TrevokDriverResult::Value(static_cast<double>(sum >> shift), 0.0);
        }
    }
    scan.setState(TrevokDriverResult::Valid);
}

} // namespace TrevokDriverScanBinning

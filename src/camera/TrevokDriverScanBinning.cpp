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
    // Output positions by index: a reversed scan of no pixels (a sensor that
    // reports none) must not step a pointer outside its storage.
    const auto place = [&](int k) -> TrevokDriverResult::Value& {
        return values[static_cast<size_t>(reverse ? outputCount - 1 - k : k)];
    };

    if (shift == 0) {
        for (int k = 0; k < outputCount; ++k)
            place(k) = TrevokDriverResult::Value(raw[k], 0.0);
    } else {
        const int group = 1 << shift;
        for (int k = 0; k < outputCount; ++k) {
            unsigned sum = 0;
            for (int i = 0; i < group; ++i)
                sum += raw[k * group + i];
            place(k) = TrevokDriverResult::Value(static_cast<double>(sum >> shift), 0.0);
        }
    }
    scan.setState(TrevokDriverResult::Valid);
}

} // namespace TrevokDriverScanBinning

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

namespace {

template <class T>
void writeBinnedTo(const unsigned short* raw, int outputCount, int shift, bool reverse, T* values)
{
    // Written per shift and direction, so that each loop has a fixed group
    // size and a fixed stride (the compiler vectorises the forward ones).
    // Output positions by index, not by pointer: a reversed scan of no pixels
    // (a sensor that reports none) must not step outside its storage.
    const auto write = [&](auto valueOf) {
        if (!reverse) {
            for (int k = 0; k < outputCount; ++k)
                values[k] = static_cast<T>(valueOf(k));
        } else {
            for (int k = 0; k < outputCount; ++k)
                values[outputCount - 1 - k] = static_cast<T>(valueOf(k));
        }
    };
    switch (shift) {
    case 0:
        write([raw](int k) { return unsigned(raw[k]); });
        break;
    case 1:
        write([raw](int k) { return (unsigned(raw[2 * k]) + raw[2 * k + 1]) >> 1; });
        break;
    case 2:
        write([raw](int k) { return (unsigned(raw[4 * k]) + raw[4 * k + 1] + raw[4 * k + 2] + raw[4 * k + 3]) >> 2; });
        break;
    default: {
        const int group = 1 << shift;
        write([raw, group, shift](int k) {
            unsigned sum = 0;
            for (int i = 0; i < group; ++i)
                sum += raw[k * group + i];
            return sum >> shift;
        });
        break;
    }
    }
}

} // namespace

void writeBinned(const unsigned short* raw, Layout layout, bool reverse, TrevokDriverResult& scan)
{
    TrevokDriverResult::RealValues& values = scan.assignReal(layout.outputCount);
    writeBinnedTo(raw, layout.outputCount, layout.shift, reverse, values.data());
}

void writeBinned(const unsigned short* raw, Layout layout, bool reverse, std::vector<quint16>& counts)
{
    counts.resize(static_cast<size_t>(layout.outputCount));
    writeBinnedTo(raw, layout.outputCount, layout.shift, reverse, counts.data());
}

} // namespace TrevokDriverScanBinning

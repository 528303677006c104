// Software binning shared by the scan decoders: output pixel k is the mean of
// the n raw values k·n .. k·n+n-1 (their sum shifted right by log2 n), where n
// depends on the binning and on whether the camera already halved the pixels.
#ifndef TREVOKDRIVERSCANBINNING_H
#define TREVOKDRIVERSCANBINNING_H

#include <QtGlobal>

#include <vector>

class TrevokDriverResult;

namespace TrevokDriverScanBinning {

// log2 of the number of raw values that form one output value.
int shiftFor(int binning, bool halfBinningInHardware);

// What a decoded record bins to: outputCount values of 1 << shift raw values each.
struct Layout
{
    int outputCount = 0;
    int shift = 0;
};

// Writes the binned values from raw into scan (reversed on request) as a
// valid real result. raw must hold at least outputCount << shift values.
void writeBinned(const unsigned short* raw, Layout layout, bool reverse, TrevokDriverResult& scan);
// The same values as 16-bit counts (a mean of 16-bit values fits 16 bits).
void writeBinned(const unsigned short* raw, Layout layout, bool reverse, std::vector<quint16>& counts);

} // namespace TrevokDriverScanBinning

#endif

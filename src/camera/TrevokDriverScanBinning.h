// Software binning shared by the scan decoders: output pixel k is the mean of
// the n raw values k·n .. k·n+n-1 (their sum shifted right by log2 n), where n
// depends on the binning and on whether the camera already halved the pixels.
#ifndef TREVOKDRIVERSCANBINNING_H
#define TREVOKDRIVERSCANBINNING_H

class TrevokDriverResult;

namespace TrevokDriverScanBinning {

// log2 of the number of raw values that form one output value.
int shiftFor(int binning, bool halfBinningInHardware);

// Writes outputCount binned values from raw into scan (reversed on request)
// as a valid real result. raw must hold at least outputCount << shift values.
void writeBinned(const unsigned short* raw, int outputCount, int shift, bool reverse, TrevokDriverResult& scan);

} // namespace TrevokDriverScanBinning

#endif

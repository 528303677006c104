#include "TrevokDriverTestMode.h"

#include <limits>

namespace {

constexpr int Newest = std::numeric_limits<int>::max();

// A byte layout: the pattern number goes into the low bits when it lies in
// 1..highestSelect (else 0); each flag sets its mask when true.
struct ByteLayout
{
    USBModelPair model;
    int fromMajor;
    int toMajor;
    int highestSelect;
    quint8 flagAMask;
    quint8 flagBMask;
};

const ByteLayout s_layouts[] = {
    {{18, 1}, 5, Newest, 4, 0x08, 0x10},
    {{18, 2}, 5, Newest, 4, 0x08, 0x10},
    {{18, 1}, 0, 4, 3, 0x04, 0x00},
    {{18, 2}, 0, 4, 3, 0x04, 0x00},
    {{33, 1}, 0, Newest, 4, 0x08, 0x00},
};

// Every other model knows only pattern 1.
const ByteLayout s_otherModels = {{0, 0}, 0, Newest, 1, 0x00, 0x00};

const ByteLayout& layoutFor(const USBModelPair& model, int major)
{
    for (const ByteLayout& layout : s_layouts) {
        if (layout.model == model && major >= layout.fromMajor && major <= layout.toMajor)
            return layout;
    }
    return s_otherModels;
}

} // namespace

TrevokDriverTestMode::TrevokDriverTestMode()
{
    set(TestModeSelect, 0);
    set(TestModeFlagA, false);
    set(TestModeFlagB, false);
}

quint8 TrevokDriverTestMode::toByte(const USBModelPair& model, const USBFirmwareVersion& firmware) const
{
    const ByteLayout& layout = layoutFor(model, firmware.major);
    const int select = readInt(TestModeSelect);
    quint8 byte = (select >= 1 && select <= layout.highestSelect) ? static_cast<quint8>(select) : 0;
    if (readBool(TestModeFlagA))
        byte |= layout.flagAMask;
    if (readBool(TestModeFlagB))
        byte |= layout.flagBMask;
    return byte;
}

// The (type, variant) pair that names an instrument model, read from the
// three- and two-digit fields of its serial number: 018/01 is (18, 1).
#ifndef USBMODELPAIR_H
#define USBMODELPAIR_H

struct USBModelPair
{
    int type = 0;
    int variant = 0;

    friend bool operator==(const USBModelPair& a, const USBModelPair& b)
    {
        return a.type == b.type && a.variant == b.variant;
    }
    friend bool operator!=(const USBModelPair& a, const USBModelPair& b) { return !(a == b); }
    friend bool operator<(const USBModelPair& a, const USBModelPair& b)
    {
        return a.type != b.type ? a.type < b.type : a.variant < b.variant;
    }
};

#endif

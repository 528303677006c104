// One decoded camera scan as it travels from the camera's thread to the
// calculations: the camera's scan counter (not interpreted here), the gate
// flag that came with it (bit 0: the camera's auxiliary-input state; 0 when
// the camera reports none) and the values after the camera's preprocessors.
#ifndef SCANRECORD_H
#define SCANRECORD_H

#include "TrevokDriverResult.h"

struct ScanRecord
{
    int counter = 0;
    quint8 gateFlag = 0;
    TrevokDriverResult scan;
};

#endif

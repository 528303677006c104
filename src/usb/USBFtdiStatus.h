// The texts of the D2XX status numbers, and the USBResult of a status:
// code 0 for status 0, code 2 with the status text otherwise.
#ifndef USBFTDISTATUS_H
#define USBFTDISTATUS_H

#include "USBResult.h"

#include <QString>

class USBFtdiStatus
{
public:
    static QString text(int status);
    static USBResult toResult(int status);
};

#endif

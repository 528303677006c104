// The queue levels of an open interface, or why they could not be read.
#ifndef USBQUEUESTATUS_H
#define USBQUEUESTATUS_H

#include <QString>

struct USBQueueStatus
{
    enum Code { Success = 0, NotOpen = 1, DriverFailure = 2 };

    int code = Success;
    unsigned rxBytes = 0; // filled on success only
    unsigned txBytes = 0;
    QString description;
};

#endif

// Reads a "camera" element: builds the camera it describes (serial number,
// camera number, master and reverse flags, gain, binning) and registers it
// with the driver document under its number.
#ifndef TREVOKDRIVERCAMERASCRIPTNODE_H
#define TREVOKDRIVERCAMERASCRIPTNODE_H

#include <QDomElement>
#include <QString>

class TrevokDriverDocument;

class TrevokDriverCameraScriptNode
{
public:
    static bool parse(const QDomElement& element, TrevokDriverDocument& document, QString& message);

    // The instrument types (the serial number's type field) that are cameras.
    static bool isCameraType(int type);
};

#endif

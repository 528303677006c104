/*
 * Turns one "camera" element into a camera object and registers it with the driver document under
 * its number. The shared helper first reads the element's identity, which is its serial number and
 * camera number. Duplicates by number and by serial are then refused, and the optional flags, gain
 * and binning are read. Every check runs before the document is touched, so a failed element
 * leaves the document as it was.
 */
#include "TrevokDriverCameraScriptNode.h"

#include "TrevokDriverAssert.h"
#include "TrevokDriverCamera.h"
#include "TrevokDriverDocument.h"
#include "TrevokDriverScriptAttributes.h"
#include "USBSerialNumber.h"

#include <memory>

using Attributes = TrevokDriverScriptAttributes;

bool TrevokDriverCameraScriptNode::isCameraType(int type)
{
    // The variant is left to the camera, which checks its model when it opens.
    static const int cameraTypes[] = {5, 11, 12, 13, 18, 20, 24, 33};
    // A linear scan of the fixed list; a type that is not listed gives false.
    for (int cameraType : cameraTypes) {
        if (cameraType == type)
            return true;
    }
    return false;
}

bool TrevokDriverCameraScriptNode::parse(const QDomElement& element, TrevokDriverDocument& document, QString& message)
{
    TREVOK_ASSERT(element.tagName() == QLatin1String("camera"));

    USBSerialNumber serial;
    int number = 0;
    if (!Attributes::readDeviceIdentity(element, serial, number, message))
        return false;

    // One format serves both duplicate checks: "%1" holds the number or the serial text and "%2"
    // holds the element's line.
    const QString alreadyDefined = QStringLiteral("Camera \"%1\" already defined (%2).");
    if (document.hasCamera(number)) {
        message = Attributes::quoting(alreadyDefined, QString::number(number), element);
        return false;
    }
    // A second element with a new number but a serial that is already registered is refused as
    // well.
    for (int otherNumber : document.cameraNumbers()) {
        if (document.camera(otherNumber).serialNumber() == serial) {
            message = Attributes::quoting(alreadyDefined, serial.toText(), element);
            return false;
        }
    }

    bool master = false;
    bool reverse = false;
    if (!Attributes::readBool(element, QStringLiteral("master"), false, master, message)
        || !Attributes::readBool(element, QStringLiteral("reverse"), false, reverse, message))
        return false;

    // "hi" maps to 1 and "lo" to 0, compared exactly, so "HI" fails; an absent gain takes the
    // default 0, the same as "lo".
    static const Attributes::KeywordTable gainKeywords = {{QStringLiteral("hi"), 1}, {QStringLiteral("lo"), 0}};
    int gain = 0;
    if (!Attributes::readKeyword(element, QStringLiteral("gain"), 0, gainKeywords, gain, message))
        return false;

    int binning = 0;
    // Binning is optional and stays 0 when absent; zero is accepted, while "-2" fails the range
    // check and "abc" fails as an invalid value.
    if (element.hasAttribute(QStringLiteral("binning"))) {
        if (!Attributes::toInt(element.attribute(QStringLiteral("binning")), binning)) {
            message = Attributes::atLine(QStringLiteral("Invalid value for \"binning\" (%1)."), element);
            return false;
        }
        if (binning < 0) {
            message = Attributes::atLine(QStringLiteral("Value out of range for \"binning\" (%1)."), element);
            return false;
        }
    }

    // The type is checked only after every attribute has been read, so an attribute error in the
    // same element is reported first.
    if (!isCameraType(serial.type())) {
        message = Attributes::atLine(QStringLiteral("Unsupported/Unknown camera device ID (%1)."), element);
        return false;
    }

    // The gain keyword becomes a flag: only "hi" (1) yields true.
    auto camera = std::make_shared<TrevokDriverCamera>(master, reverse, binning, gain == 1);
    camera->setSerialNumber(serial);
    camera->setCameraNumber(number);
    document.addCamera(number, camera);
    return true;
}

/*
 * Reads a "preprocessor" element, which takes no child nodes and requires both the "camera" and
 * "type" attributes. It checks that the named camera is already in the document and builds the
 * preprocessor that "type" selects. The new preprocessor is then appended to that camera.
 */
#include "TrevokDriverPreprocessorScriptNode.h"

#include "TrevokDriverBackgroundSubtractPreprocessor.h"
#include "TrevokDriverCalibratePreprocessor.h"
#include "TrevokDriverCamera.h"
#include "TrevokDriverDocument.h"
#include "TrevokDriverIFFTPreprocessor.h"
#include "TrevokDriverScriptAttributes.h"

#include <memory>

using Attributes = TrevokDriverScriptAttributes;

bool TrevokDriverPreprocessorScriptNode::parse(const QDomElement& element, TrevokDriverDocument& document,
                                               QString& message)
{
    if (!Attributes::requireChildCount(element, 0, message))
        return false;
    if (!Attributes::require(element, {QStringLiteral("camera"), QStringLiteral("type")}, message))
        return false;

    int cameraNumber = 0;
    if (!Attributes::readInt(element, QStringLiteral("camera"), cameraNumber, message))
        return false;
    // The camera must appear before this element in the script, because the document holds only
    // the cameras parsed so far.
    if (!document.hasCamera(cameraNumber)) {
        message = Attributes::quoting(QStringLiteral("Camera \"%1\" not defined (%2)."), QString::number(cameraNumber),
                                      element);
        return false;
    }

    const QString type = element.attribute(QStringLiteral("type"));
    std::shared_ptr<TrevokDriverIPreprocessor> preprocessor;
    // The type is compared exactly, so "IFFT" counts as an unknown preprocessor.
    if (type == QLatin1String("ifft")) {
        bool interpolate = true;
        // When "interpolate" is absent it defaults to true.
        if (!Attributes::readBool(element, QStringLiteral("interpolate"), true, interpolate, message))
            return false;
        preprocessor = std::make_shared<TrevokDriverIFFTPreprocessor>(interpolate);
    } else if (type == QLatin1String("calibrate")) {
        // Calibration and background subtraction are built with the camera number; the inverse FFT
        // takes only its interpolate flag.
        preprocessor = std::make_shared<TrevokDriverCalibratePreprocessor>(cameraNumber);
    } else if (type == QLatin1String("subtract_background")) {
        preprocessor = std::make_shared<TrevokDriverBackgroundSubtractPreprocessor>(cameraNumber);
    } else {
        message = Attributes::quoting(QStringLiteral("Preprocessor \"%1\" is unknown (%2)."), type, element);
        return false;
    }

    // Nothing is appended until the type is known, so a failed element leaves the camera's list
    // unchanged.
    document.camera(cameraNumber).addPreprocessor(preprocessor);
    return true;
}

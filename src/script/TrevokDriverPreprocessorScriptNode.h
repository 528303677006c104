// Reads a "preprocessor" element: appends a calibration, background
// subtraction or inverse-FFT preprocessor to the list of a camera defined
// above. A camera applies its preprocessors in script order.
#ifndef TREVOKDRIVERPREPROCESSORSCRIPTNODE_H
#define TREVOKDRIVERPREPROCESSORSCRIPTNODE_H

#include <QDomElement>
#include <QString>

class TrevokDriverDocument;

class TrevokDriverPreprocessorScriptNode
{
public:
    static bool parse(const QDomElement& element, TrevokDriverDocument& document, QString& message);
};

#endif

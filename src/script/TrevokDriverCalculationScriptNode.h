// Reads a "calculation" element: its name, kept scans, optional gating on a
// photodiode channel or a camera's auxiliary input, and the expression that
// it evaluates. The calculation is appended to the driver document's
// calculations, so its index is its position among the calculations of the
// script.
#ifndef TREVOKDRIVERCALCULATIONSCRIPTNODE_H
#define TREVOKDRIVERCALCULATIONSCRIPTNODE_H

#include "TrevokDriverCalculation.h"

#include <QDomElement>
#include <QString>

class TrevokDriverDocument;

class TrevokDriverCalculationScriptNode
{
public:
    static bool parse(const QDomElement& element, TrevokDriverDocument& document, QString& message);

private:
    // "pdgate" and "auxgate"; the gating mode stays NoGating when neither is given.
    static bool parseGating(const QDomElement& element, const TrevokDriverDocument& document,
                            TrevokDriverCalculation::Gating& gating, QString& message);
    static bool readGateState(const QDomElement& element, bool& state, QString& message);
};

#endif

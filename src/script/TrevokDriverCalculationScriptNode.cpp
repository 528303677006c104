/*
 * Reads one calculation element and appends it to the document. It checks the name, reads
 * keepscans and the gating attributes, and parses the single child expression into a node tree. It
 * then rejects a scalar root, or a tree that mixes camera data with references to other
 * calculations. Every check runs before addCalculation, so a failing element leaves the document
 * unchanged, and references inside the expression can only find calculations added earlier.
 */
#include "TrevokDriverCalculationScriptNode.h"

#include "TrevokDriverCalculationNodeScriptNode.h"
#include "TrevokDriverDocument.h"
#include "TrevokDriverICalculationNode.h"
#include "TrevokDriverPDScriptNode.h"
#include "TrevokDriverScriptAttributes.h"

using Attributes = TrevokDriverScriptAttributes;

bool TrevokDriverCalculationScriptNode::parse(const QDomElement& element, TrevokDriverDocument& document,
                                              QString& message)
{
    // Exactly one child is expected: the expression.
    if (!Attributes::requireChildCount(element, 1, message))
        return false;

    const QString name = element.attribute(QStringLiteral("name"));
    // A name given clashes with any earlier calculation of that name, the
    // empty name too (a calculation without one has the empty name).
    if (element.hasAttribute(QStringLiteral("name")) && document.findCalculation(name) >= 0) {
        message = Attributes::quoting(QStringLiteral("Calculation \"%1\" already defined (%2)."), name, element);
        return false;
    }

    bool keepScans = false;
    if (!Attributes::readBool(element, QStringLiteral("keepscans"), false, keepScans, message))
        return false;

    TrevokDriverCalculation::Gating gating;
    if (!parseGating(element, document, gating, message))
        return false;

    TrevokDriverCalculationNodeScriptNode::Expression root;
    if (!TrevokDriverCalculationNodeScriptNode::parse(element.firstChild(), document, root, message))
        return false;
    // A bare scalar has no node to store.
    if (root.isScalar) {
        message = Attributes::atLine(QStringLiteral("Calculation result cannot be a scalar (%1)."), element);
        return false;
    }

    const TrevokDriverCalculation calculation(root.node, name, gating, keepScans);
    const int bothKinds = TrevokDriverICalculationNode::UsesCameraData | TrevokDriverICalculationNode::UsesCalculation;
    // kind is tested as a bit set: a tree with one of the two bits, or neither, passes, while one
    // with both fails.
    if ((calculation.kind() & bothKinds) == bothKinds) {
        message = Attributes::atLine(QStringLiteral("Calculation references both a camera measurement and another "
                                                    "calculation. This is not supported (%1)."),
                                     element);
        return false;
    }

    document.addCalculation(calculation);
    return true;
}

// gatestate is required whenever a gate is given; the false default is never used, because require
// runs first.
bool TrevokDriverCalculationScriptNode::readGateState(const QDomElement& element, bool& state, QString& message)
{
    const QString gateState = QStringLiteral("gatestate");
    return Attributes::require(element, {gateState}, message)
        && Attributes::readBool(element, gateState, false, state, message);
}

// Fills gating from pdgate or auxgate, but not both; with neither attribute, gating is left
// untouched and true is returned.
bool TrevokDriverCalculationScriptNode::parseGating(const QDomElement& element, const TrevokDriverDocument& document,
                                                    TrevokDriverCalculation::Gating& gating, QString& message)
{
    const QString pdGate = QStringLiteral("pdgate");
    const QString auxGate = QStringLiteral("auxgate");

    if (element.hasAttribute(pdGate)) {
        const QList<int> keys = TrevokDriverPDScriptNode::parseEntryList(element.attribute(pdGate),
                                                                         Attributes::lineOf(element), document, message);
        if (keys.isEmpty())
            return false;
        // Example: a pdgate naming two entries fails, while a single entry becomes the gating key.
        if (keys.count() > 1) {
            message = Attributes::atLine(QStringLiteral("Only one PD number/channel expected (%2)."), element);
            return false;
        }
        if (!readGateState(element, gating.state, message))
            return false;
        gating.mode = TrevokDriverCalculation::PDGating;
        gating.key = keys.first();
    }

    if (element.hasAttribute(auxGate)) {
        int cameraNumber = 0;
        if (!Attributes::readInt(element, auxGate, cameraNumber, message))
            return false;
        if (!document.hasCamera(cameraNumber)) {
            message = Attributes::quoting(QStringLiteral("Undefined AUX-gate camera number \"%1\" (%2)."),
                                          QString::number(cameraNumber), element);
            return false;
        }
        // gatestate is read before the combination check, so with both gates a bad gatestate is
        // reported ahead of the combination error.
        if (!readGateState(element, gating.state, message))
            return false;
        // With pdgate also present, the PD branch above has already set the mode, so the pair is
        // refused.
        if (gating.mode != TrevokDriverCalculation::NoGating) {
            message = Attributes::atLine(QStringLiteral("Combined PD-gating and AUX-gating is not supported (%1)."),
                                         element);
            return false;
        }
        gating.mode = TrevokDriverCalculation::AuxGating;
        gating.key = cameraNumber;
    }
    return true;
}

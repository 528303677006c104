/*
 * Turns a calculation expression element into a tree of calculation nodes by recursive descent.
 * parse checks that the node is an element within the depth limit, then dispatches on the tag name
 * to one parse function per kind. Leaf tags build camera, reference or scalar expressions, and
 * unary tags parse their single child through parseVectorChild. The four arithmetic tags share
 * parseBinary, which uses a BinaryOperation entry to choose a vector node, a scalar node over the
 * other operand, or an error. Each parser returns false at the first failure and fills expression
 * only on success.
 */
#include "TrevokDriverCalculationNodeScriptNode.h"

#include "TrevokDriverCameraCalculationNode.h"
#include "TrevokDriverDocument.h"
#include "TrevokDriverIFFTPreprocessor.h"
#include "TrevokDriverMagnitudeCalculationNode.h"
#include "TrevokDriverNormalisationCalculationNode.h"
#include "TrevokDriverPDScriptNode.h"
#include "TrevokDriverPhaseCalculationNode.h"
#include "TrevokDriverReferenceCalculationNode.h"
#include "TrevokDriverScalarAddCalculationNode.h"
#include "TrevokDriverScalarDivideCalculationNode.h"
#include "TrevokDriverScalarMultiplyCalculationNode.h"
#include "TrevokDriverScalarSubtractCalculationNode.h"
#include "TrevokDriverScriptAttributes.h"
#include "TrevokDriverVectorAddCalculationNode.h"
#include "TrevokDriverVectorDivideCalculationNode.h"
#include "TrevokDriverVectorMultiplyCalculationNode.h"
#include "TrevokDriverVectorSubtractCalculationNode.h"

using Attributes = TrevokDriverScriptAttributes;
using NodePointer = std::shared_ptr<TrevokDriverICalculationNode>;

namespace {

// A full turn in radians; the phase threshold is written in turns and multiplied by this.
const double FullTurn = 6.283185307179586;
// Thresholds below half a turn are refused.
const double MinimumPhaseThreshold = 0.5;
// Used when the phase element has no threshold attribute: three quarters of a turn.
const double DefaultPhaseThreshold = 0.75;

// Describes a non-element node for the error message; node types without a phrase here are named
// by their numeric type.
QString nodeKindName(const QDomNode& node)
{
    switch (node.nodeType()) {
    case QDomNode::CommentNode:
        return QStringLiteral("a comment");
    case QDomNode::TextNode:
        return QStringLiteral("text");
    case QDomNode::CDATASectionNode:
        return QStringLiteral("a CDATA section");
    case QDomNode::ProcessingInstructionNode:
        return QStringLiteral("a processing instruction");
    case QDomNode::EntityReferenceNode:
        return QStringLiteral("an entity reference");
    default:
        return QStringLiteral("a node of type %1").arg(static_cast<int>(node.nodeType()));
    }
}

// Adapts a two-child constructor to the plain function pointer that BinaryOperation stores, so
// each operation's table entry can be a static constant.
template <class Node>
NodePointer makeVector(NodePointer left, NodePointer right)
{
    return std::make_shared<Node>(std::move(left), std::move(right));
}

// The same adapter for nodes over one child and a constant.
template <class Node>
NodePointer makeScalar(NodePointer child, double value)
{
    return std::make_shared<Node>(std::move(child), value);
}

} // namespace

// For each arithmetic operation, the two constructors parseBinary chooses between, and whether a
// scalar may come first.
struct TrevokDriverCalculationNodeScriptNode::BinaryOperation
{
    // Used when both operands are vectors, with the operands in their written order.
    NodePointer (*vector)(NodePointer left, NodePointer right);
    // Over the vector operand, with the scalar operand's value.
    NodePointer (*scalar)(NodePointer child, double value);
    // The failure for a scalar first operand; null where the order of the
    // operands does not matter.
    const char* scalarFirstMessage;
};

// Public entry point: the outermost expression element counts as depth 1.
bool TrevokDriverCalculationNodeScriptNode::parse(const QDomNode& node, const TrevokDriverDocument& document,
                                                  Expression& expression, QString& message)
{
    return parse(node, document, 1, expression, message);
}

bool TrevokDriverCalculationNodeScriptNode::parse(const QDomNode& node, const TrevokDriverDocument& document,
                                                  int depth, Expression& expression, QString& message)
{
    // The element check comes before the depth check, so a stray comment or text node gets its own
    // message.
    if (!node.isElement()) {
        message = Attributes::quoting(QStringLiteral("Calculation node expected, found %1 (%2)."), nodeKindName(node),
                                      node);
        return false;
    }
    const QDomElement element = node.toElement();
    // Depth grows by one per nesting level, so MaximumDepth levels are accepted; an element at
    // depth 65 fails before its children are looked at.
    if (depth > MaximumDepth) {
        message = Attributes::quoting(QStringLiteral("Calculation nodes are nested more than %1 levels deep (%2)."),
                                      QString::number(MaximumDepth), element);
        return false;
    }

    // Tag names are matched exactly, case included, against this table, which is built once.
    static const struct
    {
        const char* tagName;
        Parser parser;
    } parsers[] = {
        {"measurement", &parseMeasurement}, {"reference", &parseReference}, {"scalar", &parseScalar},
        {"normalise", &parseNormalise},     {"magnitude", &parseMagnitude}, {"phase", &parsePhase},
        {"add", &parseAdd},                 {"subtract", &parseSubtract},   {"divide", &parseDivide},
        {"multiply", &parseMultiply},
    };
    const QString tagName = element.tagName();
    for (const auto& entry : parsers) {
        if (tagName == QLatin1String(entry.tagName)) {
            // Reset so that values from an earlier use of expression, such as isScalar, cannot
            // carry into the new result; each parser below sets only the fields it needs.
            expression = Expression();
            return entry.parser(element, document, depth, expression, message);
        }
    }
    message = Attributes::quoting(QStringLiteral("Unknown calculation node \"%1\" (%2)."), tagName, element);
    return false;
}

// Parses the first child node one level deeper; callers check the child count before calling.
bool TrevokDriverCalculationNodeScriptNode::parseVectorChild(const QDomElement& element,
                                                             const TrevokDriverDocument& document, int depth,
                                                             const QString& scalarMessage, Expression& child,
                                                             QString& message)
{
    if (!parse(element.firstChild(), document, depth + 1, child, message))
        return false;
    // A scalar is not a node, so a unary operation has nothing to wrap; it is refused with the
    // caller's wording.
    if (child.isScalar) {
        message = Attributes::atLine(scalarMessage, element);
        return false;
    }
    return true;
}

// Builds a camera node for a defined camera number, with optional pdnorm keys and an optional IFFT
// preprocessing step.
bool TrevokDriverCalculationNodeScriptNode::parseMeasurement(const QDomElement& element,
                                                             const TrevokDriverDocument& document, int,
                                                             Expression& expression, QString& message)
{
    const QString cameraName = QStringLiteral("camera");
    int cameraNumber = 0;
    // camera is required, and it must be an integer naming a camera the document already defines.
    if (!Attributes::require(element, {cameraName}, message)
        || !Attributes::readInt(element, cameraName, cameraNumber, message))
        return false;
    if (!document.hasCamera(cameraNumber)) {
        message = Attributes::quoting(QStringLiteral("Undefined camera number \"%1\" (%2)."),
                                      QString::number(cameraNumber), element);
        return false;
    }

    // Both flags are read even when ifft is off; interpolate reaches only the IFFT preprocessor,
    // so it has no effect without ifft.
    bool ifft = false;
    bool interpolate = true;
    if (!Attributes::readBool(element, QStringLiteral("ifft"), false, ifft, message)
        || !Attributes::readBool(element, QStringLiteral("interpolate"), true, interpolate, message))
        return false;

    QList<int> pdKeys;
    const QString pdnorm = QStringLiteral("pdnorm");
    // pdnorm is optional here; when it is present, an empty entry list counts as failure and
    // nothing is built.
    if (element.hasAttribute(pdnorm)) {
        pdKeys = TrevokDriverPDScriptNode::parseEntryList(element.attribute(pdnorm), Attributes::lineOf(element),
                                                          document, message);
        if (pdKeys.isEmpty())
            return false;
    }

    auto node = std::make_shared<TrevokDriverCameraCalculationNode>(cameraNumber, pdKeys);
    // The preprocessor is attached only when ifft is true.
    if (ifft)
        node->addPreprocessor(std::make_shared<TrevokDriverIFFTPreprocessor>(interpolate));
    expression.node = node;
    return true;
}

// Refers to a calculation by its index in the document. The calculation being parsed is added only
// after its whole expression succeeds, so a name must belong to an earlier calculation; a
// self-reference or forward reference fails.
bool TrevokDriverCalculationNodeScriptNode::parseReference(const QDomElement& element,
                                                           const TrevokDriverDocument& document, int,
                                                           Expression& expression, QString& message)
{
    const QString calculationName = QStringLiteral("calculation");
    if (!Attributes::require(element, {calculationName}, message))
        return false;
    const QString name = element.attribute(calculationName);
    // The first calculation of that name, the empty one included.
    const int index = document.findCalculation(name);
    if (index < 0) {
        message = Attributes::quoting(QStringLiteral("Undefined calculation \"%1\" (%2)."), name, element);
        return false;
    }
    expression.node = std::make_shared<TrevokDriverReferenceCalculationNode>(index);
    return true;
}

// Yields a constant, not a node: value is read straight into expression.scalar and node stays
// null, leaving the parent to fold it into a scalar node.
bool TrevokDriverCalculationNodeScriptNode::parseScalar(const QDomElement& element, const TrevokDriverDocument&, int,
                                                        Expression& expression, QString& message)
{
    const QString valueName = QStringLiteral("value");
    if (!Attributes::require(element, {valueName}, message)
        || !Attributes::readDouble(element, valueName, expression.scalar, message))
        return false;
    expression.isScalar = true;
    return true;
}

// Wraps the single vector child in a normalisation node over the pdnorm entries, which are
// required here, unlike on a measurement.
bool TrevokDriverCalculationNodeScriptNode::parseNormalise(const QDomElement& element,
                                                           const TrevokDriverDocument& document, int depth,
                                                           Expression& expression, QString& message)
{
    Expression child;
    // The child is parsed before pdnorm is checked, so errors inside the child are reported first.
    if (!Attributes::requireChildCount(element, 1, message)
        || !parseVectorChild(element, document, depth, QStringLiteral("Normalisation cannot be applied to a scalar (%1)."),
                             child, message))
        return false;

    const QString pdnorm = QStringLiteral("pdnorm");
    if (!Attributes::require(element, {pdnorm}, message))
        return false;
    const QList<int> pdKeys = TrevokDriverPDScriptNode::parseEntryList(element.attribute(pdnorm),
                                                                       Attributes::lineOf(element), document, message);
    // An empty list means parseEntryList failed, and no node is built.
    if (pdKeys.isEmpty())
        return false;

    expression.node = std::make_shared<TrevokDriverNormalisationCalculationNode>(child.node, pdKeys);
    return true;
}

// Wraps the single vector child in a magnitude node; a scalar child is refused.
bool TrevokDriverCalculationNodeScriptNode::parseMagnitude(const QDomElement& element,
                                                           const TrevokDriverDocument& document, int depth,
                                                           Expression& expression, QString& message)
{
    Expression child;
    if (!Attributes::requireChildCount(element, 1, message)
        || !parseVectorChild(element, document, depth, QStringLiteral("Magnitude cannot be calculated from scalar (%1)."),
                             child, message))
        return false;
    expression.node = std::make_shared<TrevokDriverMagnitudeCalculationNode>(child.node);
    return true;
}

// Wraps the single vector child in a phase node. The threshold is checked before the child is
// parsed, so a bad threshold is reported even when the child is also wrong.
bool TrevokDriverCalculationNodeScriptNode::parsePhase(const QDomElement& element, const TrevokDriverDocument& document,
                                                       int depth, Expression& expression, QString& message)
{
    if (!Attributes::requireChildCount(element, 1, message))
        return false;

    const QString thresholdName = QStringLiteral("threshold");
    double threshold = DefaultPhaseThreshold;
    if (element.hasAttribute(thresholdName)) {
        if (!Attributes::readDouble(element, thresholdName, threshold, message))
            return false;
        // Example: threshold="0.4" fails, while threshold="0.5" is accepted and reaches the node
        // as about 3.1416.
        if (threshold < MinimumPhaseThreshold) {
            message = Attributes::quoting(QStringLiteral("Phase unwrap threshold too small \"%1 < 0.5\" (%2)"),
                                          QString::number(threshold, 'g', 6), element);
            return false;
        }
    }

    Expression child;
    if (!parseVectorChild(element, document, depth, QStringLiteral("Phase cannot be calculated from scalar (%1)."), child,
                          message))
        return false;
    // Converts turns to radians: the default 0.75 becomes about 4.712.
    expression.node = std::make_shared<TrevokDriverPhaseCalculationNode>(child.node, threshold * FullTurn);
    return true;
}

bool TrevokDriverCalculationNodeScriptNode::parseAdd(const QDomElement& element, const TrevokDriverDocument& document,
                                                     int depth, Expression& expression, QString& message)
{
    // Addition commutes, so a scalar left operand is allowed, and the null entry means there is no
    // failure message for it.
    static const BinaryOperation add = {&makeVector<TrevokDriverVectorAddCalculationNode>,
                                        &makeScalar<TrevokDriverScalarAddCalculationNode>, nullptr};
    return parseBinary(add, element, document, depth, expression, message);
}

bool TrevokDriverCalculationNodeScriptNode::parseSubtract(const QDomElement& element,
                                                          const TrevokDriverDocument& document, int depth,
                                                          Expression& expression, QString& message)
{
    // Only a scalar on the right is allowed: x - 3 becomes a scalar subtract node over x, while 3
    // - x fails with this message.
    static const BinaryOperation subtract = {&makeVector<TrevokDriverVectorSubtractCalculationNode>,
                                             &makeScalar<TrevokDriverScalarSubtractCalculationNode>,
                                             "Cannot subtract vector from scalar (%1)."};
    return parseBinary(subtract, element, document, depth, expression, message);
}

bool TrevokDriverCalculationNodeScriptNode::parseDivide(const QDomElement& element,
                                                        const TrevokDriverDocument& document, int depth,
                                                        Expression& expression, QString& message)
{
    // Only a scalar divisor is allowed: x / 2 becomes a scalar divide node, while 2 / x fails with
    // this message.
    static const BinaryOperation divide = {&makeVector<TrevokDriverVectorDivideCalculationNode>,
                                           &makeScalar<TrevokDriverScalarDivideCalculationNode>,
                                           "Cannot divide scalar by vector (%1)."};
    return parseBinary(divide, element, document, depth, expression, message);
}

bool TrevokDriverCalculationNodeScriptNode::parseMultiply(const QDomElement& element,
                                                          const TrevokDriverDocument& document, int depth,
                                                          Expression& expression, QString& message)
{
    // Multiplication commutes, so a scalar may sit on either side.
    static const BinaryOperation multiply = {&makeVector<TrevokDriverVectorMultiplyCalculationNode>,
                                             &makeScalar<TrevokDriverScalarMultiplyCalculationNode>, nullptr};
    return parseBinary(multiply, element, document, depth, expression, message);
}

// Parses both operands one level deeper, then builds the vector node, the scalar node over the
// non-scalar operand, or fails, according to which operands are scalars.
bool TrevokDriverCalculationNodeScriptNode::parseBinary(const BinaryOperation& operation, const QDomElement& element,
                                                        const TrevokDriverDocument& document, int depth,
                                                        Expression& expression, QString& message)
{
    Expression left;
    Expression right;
    // The operands are the first two child nodes in document order, read only after the count of
    // two has been checked.
    if (!Attributes::requireChildCount(element, 2, message)
        || !parse(element.firstChild(), document, depth + 1, left, message)
        || !parse(element.firstChild().nextSibling(), document, depth + 1, right, message))
        return false;

    // Two constants are not folded into one, so the pair is refused.
    if (left.isScalar && right.isScalar) {
        message = Attributes::atLine(QStringLiteral("Operation on two scalar results is not supported (%1)."), element);
        return false;
    }
    // Example: add with scalar 3 first and a measurement second becomes a scalar add node over the
    // measurement with value 3, while the same operands under subtract fail.
    if (left.isScalar) {
        if (operation.scalarFirstMessage) {
            message = Attributes::atLine(QString::fromLatin1(operation.scalarFirstMessage), element);
            return false;
        }
        expression.node = operation.scalar(right.node, left.scalar);
    } else if (right.isScalar) {
        // Scalar on the right: the constant goes to the scalar node over the left operand.
        expression.node = operation.scalar(left.node, right.scalar);
    } else {
        // Both operands are vectors: left and right keep their order, which matters for subtract
        // and divide.
        expression.node = operation.vector(left.node, right.node);
    }
    return true;
}

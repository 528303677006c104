// Reads the expression of a "calculation" element into a tree of calculation
// nodes: camera measurements, references to calculations defined above,
// scalars, photodiode normalisation, magnitude, phase and the four
// arithmetic operations. A scalar is a constant, not a node: an operation
// with one scalar operand becomes the matching scalar node over the other
// operand.
//
// Nesting is limited, so that a hostile script cannot exhaust the stack
// here or later when the tree is evaluated.
#ifndef TREVOKDRIVERCALCULATIONNODESCRIPTNODE_H
#define TREVOKDRIVERCALCULATIONNODESCRIPTNODE_H

#include <QDomElement>
#include <QString>

#include <memory>

class TrevokDriverDocument;
class TrevokDriverICalculationNode;

class TrevokDriverCalculationNodeScriptNode
{
public:
    // Expression elements nested deeper than this are refused.
    static constexpr int MaximumDepth = 64;

    struct Expression
    {
        // Null for a scalar.
        std::shared_ptr<TrevokDriverICalculationNode> node;
        bool isScalar = false;
        double scalar = 0.0;
    };

    // node: the expression element (a comment or text fails with a message).
    static bool parse(const QDomNode& node, const TrevokDriverDocument& document, Expression& expression,
                      QString& message);

private:
    using Parser = bool (*)(const QDomElement&, const TrevokDriverDocument&, int, Expression&, QString&);
    struct BinaryOperation;

    static bool parse(const QDomNode& node, const TrevokDriverDocument& document, int depth, Expression& expression,
                      QString& message);
    // The only child of element, which must not be a scalar (scalarMessage).
    static bool parseVectorChild(const QDomElement& element, const TrevokDriverDocument& document, int depth,
                                 const QString& scalarMessage, Expression& child, QString& message);

    static bool parseMeasurement(const QDomElement&, const TrevokDriverDocument&, int, Expression&, QString&);
    static bool parseReference(const QDomElement&, const TrevokDriverDocument&, int, Expression&, QString&);
    static bool parseScalar(const QDomElement&, const TrevokDriverDocument&, int, Expression&, QString&);
    static bool parseNormalise(const QDomElement&, const TrevokDriverDocument&, int, Expression&, QString&);
    static bool parseMagnitude(const QDomElement&, const TrevokDriverDocument&, int, Expression&, QString&);
    static bool parsePhase(const QDomElement&, const TrevokDriverDocument&, int, Expression&, QString&);
    static bool parseAdd(const QDomElement&, const TrevokDriverDocument&, int, Expression&, QString&);
    static bool parseSubtract(const QDomElement&, const TrevokDriverDocument&, int, Expression&, QString&);
    static bool parseDivide(const QDomElement&, const TrevokDriverDocument&, int, Expression&, QString&);
    static bool parseMultiply(const QDomElement&, const TrevokDriverDocument&, int, Expression&, QString&);
    static bool parseBinary(const BinaryOperation& operation, const QDomElement& element,
                            const TrevokDriverDocument& document, int depth, Expression& expression,
                            QString& message);
};

#endif

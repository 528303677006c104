/*
 * Parses a script with QDomDocument into a TrevokScriptOutline in one pass over the top element's
 * children. camera and pd elements become units, preprocessor elements of type ifft mark cameras,
 * and each calculation element's first child is evaluated by ExpressionReader. Order matters: a
 * preprocessor affects only calculations after it, and a reference resolves only to calculations
 * already read. Units are gathered in two lists so that cameras come before photodiode units.
 */
#include "TrevokScriptOutline.h"

#include <QByteArray>
#include <QDomDocument>
#include <QDomElement>
#include <QString>


namespace {

// The script's flags: "true" or "1" in any case.
bool isTrue(const QDomElement& element, const QString& attribute)
{
    const QString value = element.attribute(attribute).toLower();
    return value == QLatin1String("true") || value == QLatin1String("1");
}

// What an expression yields, as far as the file's layout cares.
struct Yield
{
    bool depthBins = false;
    bool complexValues = false;
};

class ExpressionReader
{
public:
    ExpressionReader(const std::set<int>& ifftCameras, const std::vector<TrevokScriptOutline::Calculation>& above)
        : m_ifftCameras(ifftCameras), m_above(above)
    {
    }

    // Walks the expression recursively. A measurement yields depth bins and complex values when it
    // asks for ifft or reads a marked camera, and a reference copies an earlier calculation's
    // yield. Any other element ORs the yields of its children.
    Yield read(const QDomElement& element, std::set<int>& cameras) const
    {
        const QString tag = element.tagName();
        if (tag == QLatin1String("measurement")) {
            bool ok = false;
            // A measurement whose camera number does not parse still counts for its own ifft flag,
            // but it adds no camera.
            const int camera = element.attribute(QStringLiteral("camera")).toInt(&ok);
            if (ok)
                cameras.insert(camera);
            const bool ifft = isTrue(element, QStringLiteral("ifft")) || (ok && m_ifftCameras.count(camera) > 0);
            return Yield{ifft, ifft};
        }
        // A reference adds no cameras, even when the calculation it names read some.
        if (tag == QLatin1String("reference"))
            return referenced(element.attribute(QStringLiteral("calculation")).toStdString());
        Yield yield;
        for (QDomElement child = element.firstChildElement(); !child.isNull(); child = child.nextSiblingElement()) {
            const Yield operand = read(child, cameras);
            yield.depthBins = yield.depthBins || operand.depthBins;
            yield.complexValues = yield.complexValues || operand.complexValues;
        }
        // Magnitude and phase give real values over the operand's points.
        if (tag == QLatin1String("magnitude") || tag == QLatin1String("phase"))
            yield.complexValues = false;
        return yield;
    }

private:
    // The first calculation of that name above, as the library resolves it.
    Yield referenced(const std::string& name) const
    {
        for (const TrevokScriptOutline::Calculation& calculation : m_above)
            if (calculation.name == name)
                return Yield{calculation.depthBins, calculation.complexValues};
        return Yield{};
    }

    const std::set<int>& m_ifftCameras;
    const std::vector<TrevokScriptOutline::Calculation>& m_above;
};

double number(const QDomElement& element, const QString& attribute, double fallback)
{
    bool ok = false;
    const double value = element.attribute(attribute).toDouble(&ok);
    return ok ? value : fallback;
}

} // namespace

TrevokScriptOutline TrevokScriptOutline::read(const std::string& scriptText)
{
    TrevokScriptOutline outline;
    QDomDocument document;
    // Text that does not parse returns the default outline before any element is read.
    if (!document.setContent(QByteArray(scriptText.data(), static_cast<int>(scriptText.size()))))
        return outline;
    const QDomElement top = document.documentElement();
    outline.m_lambdaMin = number(top, QStringLiteral("lambdamin"), DefaultLambdaMin);
    outline.m_lambdaMax = number(top, QStringLiteral("lambdamax"), DefaultLambdaMax);

    std::set<int> ifftCameras;
    // Index 0 holds cameras and index 1 photodiode units; they are joined at the end.
    std::vector<Unit> units[2];
    for (QDomElement element = top.firstChildElement(); !element.isNull(); element = element.nextSiblingElement()) {
        const QString tag = element.tagName();
        bool ok = false;
        if (tag == QLatin1String("camera") || tag == QLatin1String("pd")) {
            const bool camera = tag == QLatin1String("camera");
            Unit unit;
            unit.kind = camera ? UnitKind::Camera : UnitKind::PhotodiodeUnit;
            unit.number = element.attribute(QStringLiteral("number")).toInt(&ok);
            unit.serialNumber = element.attribute(QStringLiteral("serial")).toUpper().toStdString();
            // A unit whose number does not parse as an integer is dropped.
            if (ok)
                units[camera ? 0 : 1].push_back(unit);
        } else if (tag == QLatin1String("preprocessor")) {
            const int camera = element.attribute(QStringLiteral("camera")).toInt(&ok);
            if (ok && element.attribute(QStringLiteral("type")) == QLatin1String("ifft"))
                ifftCameras.insert(camera);
        } else if (tag == QLatin1String("calculation")) {
            Calculation calculation;
            calculation.name = element.attribute(QStringLiteral("name")).toStdString();
            // The reader holds references to ifftCameras and m_calculations, so it sees only what
            // precedes this element. The calculation is pushed only after reading, so it cannot
            // reference itself.
            const ExpressionReader reader(ifftCameras, outline.m_calculations);
            const QDomElement expression = element.firstChildElement();
            if (!expression.isNull()) {
                const Yield yield = reader.read(expression, calculation.cameras);
                calculation.depthBins = yield.depthBins;
                calculation.complexValues = yield.complexValues;
            }
            outline.m_calculations.push_back(calculation);
        }
    }
    outline.m_units = units[0];
    outline.m_units.insert(outline.m_units.end(), units[1].begin(), units[1].end());
    return outline;
}

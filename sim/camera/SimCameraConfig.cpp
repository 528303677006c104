/*
 * Turns bench-file keywords into the signal-shape and auxiliary-input enums by a case-insensitive
 * search of small fixed tables. On an unknown word it returns false and leaves the output
 * untouched.
 */
#include "SimCameraConfig.h"

#include <utility>

namespace {

// Scans the table in order and stops at the first match, so "RAMP" and "ramp" both give
// Shape::Ramp.
template <typename T, size_t N>
bool lookUp(const std::pair<const char*, T> (&table)[N], const QString& text, T* value)
{
    for (const auto& entry : table) {
        if (text.compare(QLatin1String(entry.first), Qt::CaseInsensitive) == 0) {
            *value = entry.second;
            return true;
        }
    }
    return false;
}

} // namespace

bool SimCameraConfig::shapeFromText(const QString& text, Shape* shape)
{
    static const std::pair<const char*, Shape> table[] = {
        {"constant", Shape::Constant}, {"ramp", Shape::Ramp}, {"fringes", Shape::Fringes}};
    return lookUp(table, text, shape);
}

bool SimCameraConfig::auxFromText(const QString& text, Aux* aux)
{
    static const std::pair<const char*, Aux> table[] = {
        {"low", Aux::Low}, {"high", Aux::High}, {"alternate", Aux::Alternate}};
    return lookUp(table, text, aux);
}

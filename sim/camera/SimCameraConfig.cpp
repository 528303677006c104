#include "SimCameraConfig.h"

#include "USBIFtdiBackend.h"

#include <utility>

namespace {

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

bool SimCameraConfig::faultKindFromText(const QString& text, Fault::Kind* kind)
{
    static const std::pair<const char*, Fault::Kind> table[] = {{"stall", Fault::Kind::Stall},
                                                                {"corruptByte", Fault::Kind::CorruptByte},
                                                                {"badPreamble", Fault::Kind::BadPreamble},
                                                                {"status", Fault::Kind::Status},
                                                                {"unplug", Fault::Kind::Unplug}};
    return lookUp(table, text, kind);
}

bool SimCameraConfig::chipFromText(const QString& text, int* chip)
{
    static const std::pair<const char*, int> table[] = {{"FT232R", USBIFtdiBackend::ChipFT232R},
                                                        {"FT2232H", USBIFtdiBackend::ChipFT2232H},
                                                        {"FT232H", USBIFtdiBackend::ChipFT232H},
                                                        {"X", USBIFtdiBackend::ChipXSeries}};
    return lookUp(table, text, chip);
}

// What a data file needs to know of a script that the library does not
// report: the wavelength range, the script numbers and serial numbers of its
// instruments, and for each calculation whether its points are depth bins of
// an inverse FFT and whether its values are complex.
//
// The library has read and checked the script already; an outline is read
// leniently and never fails. A script that does not parse gives an empty
// outline with the default wavelengths.
#ifndef TREVOKSCRIPTOUTLINE_H
#define TREVOKSCRIPTOUTLINE_H

#include <set>
#include <string>
#include <vector>

class TrevokScriptOutline
{
public:
    enum class UnitKind { Camera, PhotodiodeUnit };

    struct Unit
    {
        UnitKind kind = UnitKind::Camera;
        int number = 0;
        std::string serialNumber; // as the script gives it, in upper case
    };

    struct Calculation
    {
        std::string name;
        bool depthBins = false;     // its points are depth bins of an inverse FFT
        bool complexValues = false; // an inverse FFT that no magnitude or phase made real
        std::set<int> cameras;      // the camera numbers its measurements read
    };

    // The defaults of the script's top-level element.
    static constexpr double DefaultLambdaMin = 1.0;
    static constexpr double DefaultLambdaMax = 2.0;

    TrevokScriptOutline() = default;
    // The outline of a script's text (the bytes of the file).
    static TrevokScriptOutline read(const std::string& scriptText);

    double lambdaMin() const { return m_lambdaMin; }
    double lambdaMax() const { return m_lambdaMax; }
    // Cameras first, then photodiode units, each in script order.
    const std::vector<Unit>& units() const { return m_units; }
    // In script order, which is the library's calculation index.
    const std::vector<Calculation>& calculations() const { return m_calculations; }

private:
    double m_lambdaMin = DefaultLambdaMin;
    double m_lambdaMax = DefaultLambdaMax;
    std::vector<Unit> m_units;
    std::vector<Calculation> m_calculations;
};

#endif

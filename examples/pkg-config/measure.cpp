// A host program built with pkg-config alone:
//
//   g++ -std=c++17 examples/pkg-config/measure.cpp $(pkg-config --cflags --libs trevok) -o measure
//   ./measure                                      # the library version
//   TREVOK_SIMULATION=examples/bench/demo.json ./measure examples/scripts/demo.xml 1 100
//
// With a script, it initialises from it, sets the integration mode and scan
// count given, measures once and prints each calculation's point count.
#include <TrevokLibDocument.h>

#include <cstdlib>
#include <iostream>

int main(int argc, char** argv)
{
    int major = 0;
    int minor = 0;
    TrevokLibDocument::getVersion(&major, &minor);
    std::cout << "trevok " << major << "." << minor << "\n";
    if (argc < 2)
        return 0;
    TrevokLibDocument document;
    try {
        document.initialiseScript(argv[1]);
        if (argc > 2)
            document.setIntegrationMode(static_cast<TrevokLibDocument::IntegrationMode>(std::atoi(argv[2])));
        if (argc > 3)
            document.setScanCount(std::atoi(argv[3]));
        document.runMeasurement();
        for (int i = 0; i < document.getCalculationCount(); ++i)
            std::cout << document.getCalculationName(i) << ": " << document.getResult(i).size() << " points\n";
    } catch (const TrevokLibException& e) {
        std::cerr << e.getErrorCode() << ": " << e.getDescription() << "\n";
        return 1;
    }
    return 0;
}

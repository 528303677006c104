// A host application of the Trevok driver library. It uses only the exported
// header: it reads the library version and the USB tuning values, and shows
// how failures arrive as TrevokLibException.
//
// Run with a script file to initialise from it and measure:
//   trevok_host_example [SCRIPT.xml]
// Exits 0 when every call behaved as the library documents.
#include <TrevokLibDocument.h>

#include <iostream>

namespace {

int s_failures = 0;

void check(bool condition, const char* what)
{
    if (!condition) {
        std::cerr << "unexpected: " << what << "\n";
        ++s_failures;
    }
}

void report(const TrevokLibException& e)
{
    std::cout << "  error " << e.getErrorCode() << ": " << e.getDescription() << " (" << e.getFileName() << ":"
              << e.getLineNumber() << ")\n";
}

} // namespace

int main(int argc, char** argv)
{
    int major = 0;
    int minor = 0;
    TrevokLibDocument::getVersion(&major, &minor);
    std::cout << "library version " << major << "." << minor << "\n";
    check(major == 9 && minor == 4, "version 9.4");

    int latency = 0;
    int transferSize = 0;
    int blockSize = 0;
    TrevokLibDocument::getUSBParameters(&latency, &transferSize, &blockSize);
    std::cout << "USB latency " << latency << " ms, transfer size " << transferSize << ", block size "
              << blockSize << "\n";

    TrevokLibDocument document;
    if (argc > 1) {
        try {
            document.initialiseScript(argv[1]);
            document.runMeasurement();
            const std::vector<double> result = document.getResult(0);
            std::cout << "calculation 0: " << result.size() << " points\n";
            return 0;
        } catch (const TrevokLibException& e) {
            report(e);
            return 1;
        }
    }

    // Without a script the document is not initialised: every operation says so.
    try {
        document.runMeasurement();
        check(false, "runMeasurement without initialisation");
    } catch (const TrevokLibException& e) {
        report(e);
        check(e.getErrorCode() == TrevokLibException::NotInitialised, "NotInitialised");
        check(e.getDescription() == "Not initialised.", "the NotInitialised text");
    }
    try {
        document.setScanCount(10);
        check(false, "setScanCount without initialisation");
    } catch (const TrevokLibException& e) {
        check(e.getErrorCode() == TrevokLibException::NotInitialised, "NotInitialised from a setter");
    }
    document.close();
    document.close();

    std::cout << (s_failures == 0 ? "host example: ok\n" : "host example: FAILED\n");
    return s_failures == 0 ? 0 : 1;
}

/*
 * Exercises the TrevokLibDocument facade with no instruments: every operation of an uninitialised
 * or closed document must throw NotInitialised naming the line of its own check, an unknown
 * single-device type is rejected before anything else, and the static version, USB parameter and
 * reset calls work without a document. The last test creates and closes facades on four threads
 * and requires the registry count to end where it began.
 */
#include "TrevokLibDocument.h"
#include "TrevokLibDocumentRegistry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>
#include <vector>

namespace {

// Hosts compiled against one release keep working with the next: the facade
// holds nothing but its private holder.
static_assert(sizeof(TrevokLibDocument) == sizeof(void*), "TrevokLibDocument must stay one pointer in size");

// name is only used for SCOPED_TRACE, so a failing expectation says which operation it came from.
struct Operation
{
    const char* name;
    std::function<void(TrevokLibDocument&)> call;
};

// Built once on first call as a function-local static. Arguments such as getCalculationName(-1) do
// not matter: every entry must throw NotInitialised, so the initialisation check has to come
// before any argument check.
const std::vector<Operation>& operationsNeedingADocument()
{
    static const std::vector<Operation> operations = {
        {"setHardwareAveraging", [](TrevokLibDocument& d) { d.setHardwareAveraging(TrevokLibDocument::HardwareAveragingNone); }},
        {"setResolution", [](TrevokLibDocument& d) { d.setResolution(TrevokLibDocument::Resolution1); }},
        {"setScanCount", [](TrevokLibDocument& d) { d.setScanCount(100); }},
        {"setTriggerMode", [](TrevokLibDocument& d) { d.setTriggerMode(TrevokLibDocument::TriggerInternal); }},
        {"setIntegrationMode", [](TrevokLibDocument& d) { d.setIntegrationMode(TrevokLibDocument::IntegrationModeFree); }},
        {"setSyncOutMode", [](TrevokLibDocument& d) { d.setSyncOutMode(TrevokLibDocument::OutPortMode0); }},
        {"setAuxOutMode", [](TrevokLibDocument& d) { d.setAuxOutMode(TrevokLibDocument::OutPortMode0); }},
        {"setOutCycleCount", [](TrevokLibDocument& d) { d.setOutCycleCount(1); }},
        {"setScanClockSpeed", [](TrevokLibDocument& d) { d.setScanClockSpeed(TrevokLibDocument::ScanClockSpeedLow); }},
        {"setTriggerDelay", [](TrevokLibDocument& d) { d.setTriggerDelay(0); }},
        {"setIntegrationTime", [](TrevokLibDocument& d) { d.setIntegrationTime(100); }},
        {"setInternalTriggerFrequency", [](TrevokLibDocument& d) { d.setInternalTriggerFrequency(1000.0); }},
        {"setTimeout", [](TrevokLibDocument& d) { d.setTimeout(4000); }},
        {"getCalculationCount", [](TrevokLibDocument& d) { d.getCalculationCount(); }},
        {"getCalculationName", [](TrevokLibDocument& d) { d.getCalculationName(-1); }},
        {"enableWriteScansToFile", [](TrevokLibDocument& d) { d.enableWriteScansToFile(0, "scans.dat"); }},
        {"runMeasurement", [](TrevokLibDocument& d) { d.runMeasurement(); }},
        {"startStream", [](TrevokLibDocument& d) { d.startStream(TrevokLibDocument::StreamEverySet, 1); }},
        {"takeStreamSets", [](TrevokLibDocument& d) { std::vector<TrevokLibDocument::StreamSet> sets; d.takeStreamSets(sets, 1, 0); }},
        {"stopStream", [](TrevokLibDocument& d) { d.stopStream(); }},
        {"stream", [](TrevokLibDocument& d) { d.stream(TrevokLibDocument::StreamEverySet, 1, [](const TrevokLibDocument::StreamSet&) { return false; }); }},
        {"captureBackground", [](TrevokLibDocument& d) { d.captureBackground(10); }},
        {"getResult", [](TrevokLibDocument& d) { d.getResult(0); }},
        {"getComplexResult", [](TrevokLibDocument& d) { d.getComplexResult(0); }},
        {"getScansCounted", [](TrevokLibDocument& d) { d.getScansCounted(0); }},
        {"getScan", [](TrevokLibDocument& d) { d.getScan(0, 0); }},
        {"getComplexScan", [](TrevokLibDocument& d) { d.getComplexScan(0, 0); }},
        {"getAllScans", [](TrevokLibDocument& d) { d.getAllScans(0); }},
        {"getPDValues", [](TrevokLibDocument& d) { d.getPDValues(1, 1); }},
        {"getPDReference", [](TrevokLibDocument& d) { d.getPDReference(1, 1); }},
        {"getInstruments", [](TrevokLibDocument& d) { d.getInstruments(); }},
    };
    return operations;
}

// Returns the TrevokLibException the call throws; when nothing is thrown it records a failure and
// returns a default exception, whose NoError code then also fails the caller's checks. Any other
// exception type passes through uncaught.
TrevokLibException exceptionFrom(const std::function<void()>& call)
{
    try {
        call();
    } catch (const TrevokLibException& exception) {
        return exception;
    }
    ADD_FAILURE() << "no TrevokLibException was thrown";
    return TrevokLibException();
}

TEST(TrevokLibDocument, EveryOperationOfAnUninitialisedFacadeReportsNotInitialised)
{
    TrevokLibDocument document;
    std::vector<int> lines;
    for (const Operation& operation : operationsNeedingADocument()) {
        SCOPED_TRACE(operation.name);
        const TrevokLibException e = exceptionFrom([&] { operation.call(document); });
        EXPECT_EQ(e.getErrorCode(), TrevokLibException::NotInitialised);
        EXPECT_EQ(e.getDescription(), "Not initialised.");
        EXPECT_EQ(e.getFileName(), "src/api/TrevokLibDocument.cpp");
        EXPECT_GT(e.getLineNumber(), 0);
        lines.push_back(e.getLineNumber());
    }
    // Each operation names the line of its own check.
    std::sort(lines.begin(), lines.end());
    // After sorting, adjacent_find returns end only when no two neighbours are equal, so every
    // recorded line number is distinct.
    EXPECT_EQ(std::adjacent_find(lines.begin(), lines.end()), lines.end());
}

TEST(TrevokLibDocument, ClosedFacadeStaysUninitialised)
{
    TrevokLibDocument document;
    document.close();
    // A second close() of a never-initialised document must not throw.
    document.close();
    const TrevokLibException e = exceptionFrom([&] { document.runMeasurement(); });
    EXPECT_EQ(e.getErrorCode(), TrevokLibException::NotInitialised);
}

TEST(TrevokLibDocument, SingleDeviceTypeOutsideTheTableIsRejectedFirst)
{
    TrevokLibDocument document;
    // One past the table, a negative value and a far larger one are each cast into the enum; all
    // must fail with DeviceTypeUnsupported and the same list of supported types.
    for (int type : {7, -1, 1000}) {
        SCOPED_TRACE(type);
        const TrevokLibException e = exceptionFrom([&] {
            document.initialiseSingleDevice(static_cast<TrevokLibDocument::SingleDeviceType>(type), false, false);
        });
        EXPECT_EQ(e.getErrorCode(), TrevokLibException::DeviceTypeUnsupported);
        EXPECT_EQ(e.getDescription(), "Supported devices types are: 1 (Trevok-I), 2 (Trevok-S)");
    }
}

TEST(TrevokLibDocument, VersionIsNinePointFour)
{
    int first = 0;
    int second = 0;
    TrevokLibDocument::getVersion(&first, &second);
    EXPECT_EQ(first, 9);
    EXPECT_EQ(second, 4);
}

TEST(TrevokLibDocument, UsbParametersAreStoredUncheckedAndReadBack)
{
    int latency = 0, transferSize = 0, blockSize = 0;
    TrevokLibDocument::getUSBParameters(&latency, &transferSize, &blockSize);
    const int saved[3] = {latency, transferSize, blockSize};

    // setUSBParameters stores values no range check would pass, 0 and -1, and reads them back
    // unchanged. The values are process-wide, so the saved ones are put back at the end; EXPECT_EQ
    // does not return early, so the restore runs even when a check fails.
    TrevokLibDocument::setUSBParameters(0, -1, 0);
    TrevokLibDocument::getUSBParameters(&latency, &transferSize, &blockSize);
    EXPECT_EQ(latency, 0);
    EXPECT_EQ(transferSize, -1);
    EXPECT_EQ(blockSize, 0);

    TrevokLibDocument::setUSBParameters(saved[0], saved[1], saved[2]);
}

TEST(TrevokLibDocument, ResetsWithoutInstrumentsReturnQuietly)
{
    TrevokLibDocument document;
    // Both static resets return without throwing when no instrument is present, and the document
    // created before them stays uninitialised.
    TrevokLibDocument::resetAllDevices();
    TrevokLibDocument::resetAllPorts();
    EXPECT_EQ(exceptionFrom([&] { document.getResult(0); }).getErrorCode(), TrevokLibException::NotInitialised);
}

TEST(TrevokLibDocument, FacadesComeAndGoOnManyThreadsAtOnce)
{
    const int before = TrevokLibDocumentRegistry::instance().count();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Each of 4 threads makes 200 pairs: one facade destroyed without close() and one closed
        // first, so both ways out must leave the registry count as it was.
        threads.emplace_back([] {
            for (int i = 0; i < 200; ++i) {
                TrevokLibDocument a;
                TrevokLibDocument b;
                b.close();
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(TrevokLibDocumentRegistry::instance().count(), before);
}

} // namespace

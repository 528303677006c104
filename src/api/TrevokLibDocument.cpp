#include "TrevokLibDocument.h"

#include "TrevokDriverDocument.h"
#include "TrevokDriverUSBSettings.h"
#include "TrevokLibDocumentHolder.h"
#include "TrevokLibDocumentRegistry.h"

// Every exported failure names this file and the line that raised it.
#define TREVOK_THROW(code, description) \
    throw TrevokLibException(TrevokLibException::code, description, __FILE__, __LINE__)

#define TREVOK_REQUIRE_DOCUMENT()                               \
    do {                                                        \
        if (!m_pPrivate->document())                            \
            TREVOK_THROW(NotInitialised, "Not initialised.");   \
    } while (false)

TrevokLibDocument::TrevokLibDocument() : m_pPrivate(new TrevokLibDocumentHolder(this))
{
    TrevokLibDocumentRegistry::instance().add(m_pPrivate);
}

TrevokLibDocument::~TrevokLibDocument()
{
    TrevokLibDocumentRegistry::instance().remove(m_pPrivate);
    delete m_pPrivate;
}

void TrevokLibDocument::initialiseScript(const std::string& scriptFileName)
{
    static_cast<void>(scriptFileName);
    // The previous document closes its devices first, whatever happens next.
    m_pPrivate->closeDocument();
    // Scripts cannot be read yet, so no initialisation succeeds.
    TREVOK_REQUIRE_DOCUMENT();
}

void TrevokLibDocument::initialiseSingleDevice(SingleDeviceType type, bool keepScans, bool reverse)
{
    static_cast<void>(keepScans);
    static_cast<void>(reverse);
    if (static_cast<std::uint32_t>(type) > 6)
        TREVOK_THROW(DeviceTypeUnsupported, "Supported devices types are: 1 (Trevok-I), 2 (Trevok-S)");
    m_pPrivate->closeDocument();
    // No device can be opened yet, so no initialisation succeeds.
    TREVOK_REQUIRE_DOCUMENT();
}

void TrevokLibDocument::close()
{
    m_pPrivate->closeDocument();
}

void TrevokLibDocument::setHardwareAveraging(HardwareAveraging averaging)
{
    static_cast<void>(averaging);
    TREVOK_REQUIRE_DOCUMENT();
}

void TrevokLibDocument::setResolution(Resolution resolution)
{
    static_cast<void>(resolution);
    TREVOK_REQUIRE_DOCUMENT();
}

void TrevokLibDocument::setScanCount(int count)
{
    static_cast<void>(count);
    TREVOK_REQUIRE_DOCUMENT();
}

void TrevokLibDocument::setTriggerMode(TriggerMode mode)
{
    static_cast<void>(mode);
    TREVOK_REQUIRE_DOCUMENT();
}

void TrevokLibDocument::setIntegrationMode(IntegrationMode mode)
{
    static_cast<void>(mode);
    TREVOK_REQUIRE_DOCUMENT();
}

void TrevokLibDocument::setSyncOutMode(OutPortMode mode)
{
    static_cast<void>(mode);
    TREVOK_REQUIRE_DOCUMENT();
}

void TrevokLibDocument::setAuxOutMode(OutPortMode mode)
{
    static_cast<void>(mode);
    TREVOK_REQUIRE_DOCUMENT();
}

void TrevokLibDocument::setOutCycleCount(int count)
{
    static_cast<void>(count);
    TREVOK_REQUIRE_DOCUMENT();
}

void TrevokLibDocument::setScanClockSpeed(ScanClockSpeed speed)
{
    static_cast<void>(speed);
    TREVOK_REQUIRE_DOCUMENT();
}

void TrevokLibDocument::setTriggerDelay(int delayMicroseconds)
{
    static_cast<void>(delayMicroseconds);
    TREVOK_REQUIRE_DOCUMENT();
}

void TrevokLibDocument::setIntegrationTime(int timeMicroseconds)
{
    static_cast<void>(timeMicroseconds);
    TREVOK_REQUIRE_DOCUMENT();
}

void TrevokLibDocument::setInternalTriggerFrequency(double value)
{
    static_cast<void>(value);
    TREVOK_REQUIRE_DOCUMENT();
}

void TrevokLibDocument::setTimeout(int milliseconds)
{
    static_cast<void>(milliseconds);
    TREVOK_REQUIRE_DOCUMENT();
}

void TrevokLibDocument::enableWriteScansToFile(int calculationIndex, const std::string& fileName)
{
    static_cast<void>(calculationIndex);
    static_cast<void>(fileName);
    TREVOK_REQUIRE_DOCUMENT();
}

void TrevokLibDocument::runMeasurement()
{
    TREVOK_REQUIRE_DOCUMENT();
}

void TrevokLibDocument::captureBackground(int scanCount)
{
    static_cast<void>(scanCount);
    TREVOK_REQUIRE_DOCUMENT();
}

std::vector<double> TrevokLibDocument::getResult(int calculationIndex) const
{
    static_cast<void>(calculationIndex);
    TREVOK_REQUIRE_DOCUMENT();
    return {};
}

std::vector<std::complex<double>> TrevokLibDocument::getComplexResult(int calculationIndex) const
{
    static_cast<void>(calculationIndex);
    TREVOK_REQUIRE_DOCUMENT();
    return {};
}

std::vector<double> TrevokLibDocument::getScan(int calculationIndex, int scanIndex) const
{
    static_cast<void>(calculationIndex);
    static_cast<void>(scanIndex);
    TREVOK_REQUIRE_DOCUMENT();
    return {};
}

std::vector<std::complex<double>> TrevokLibDocument::getComplexScan(int calculationIndex, int scanIndex) const
{
    static_cast<void>(calculationIndex);
    static_cast<void>(scanIndex);
    TREVOK_REQUIRE_DOCUMENT();
    return {};
}

std::vector<std::vector<std::uint16_t>> TrevokLibDocument::getAllScans(int calculationIndex) const
{
    static_cast<void>(calculationIndex);
    TREVOK_REQUIRE_DOCUMENT();
    return {};
}

std::vector<double> TrevokLibDocument::getPDValues(int pdNumber, int channel) const
{
    static_cast<void>(pdNumber);
    static_cast<void>(channel);
    TREVOK_REQUIRE_DOCUMENT();
    return {};
}

double TrevokLibDocument::getPDReference(int pdNumber, int channel) const
{
    static_cast<void>(pdNumber);
    static_cast<void>(channel);
    TREVOK_REQUIRE_DOCUMENT();
    return 0.0;
}

void TrevokLibDocument::getVersion(int* first, int* second)
{
    if (first)
        *first = 9;
    if (second)
        *second = 4;
}

void TrevokLibDocument::getUSBParameters(int* latency, int* transferSize, int* blockSize)
{
    TrevokDriverUSBSettings::getParameters(latency, transferSize, blockSize);
}

void TrevokLibDocument::setUSBParameters(int latency, int transferSize, int blockSize)
{
    TrevokDriverUSBSettings::setParameters(latency, transferSize, blockSize);
}

void TrevokLibDocument::resetAllDevices()
{
    TrevokLibDocumentRegistry::instance().closeAllDocuments();
}

void TrevokLibDocument::resetAllPorts()
{
    TrevokLibDocumentRegistry::instance().closeAllDocuments();
}

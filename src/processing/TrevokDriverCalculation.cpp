/*
 * Runs one calculation's node tree over each scan set of a run and averages the scans that pass
 * its gate; it can also keep every scan and dump each one to a file. validate fixes the pixel
 * count, start resets the run, processScanSet or evaluateScanSet handles each scan set, and finish
 * divides the sum and moves the dump into place. Results pass to other calculations through the
 * scan set's referenced result sets, and a calculation's own set is cleared after each scan it
 * counts. Camera counts are summed or copied directly when nothing needs them as values.
 */
#include "TrevokDriverCalculation.h"

#include "ScanSet.h"
#include "TrevokDriverAssert.h"
#include "TrevokDriverCalculationException.h"
#include "TrevokDriverICalculationNode.h"

#include <QFile>
#include <QStringList>
#include <QtEndian>

#include <algorithm>
#include <utility>

TrevokDriverCalculation::TrevokDriverCalculation(std::shared_ptr<TrevokDriverICalculationNode> root,
                                                 const QString& name, const Gating& gating, bool keepScans)
    : m_pRoot(std::move(root)), m_name(name), m_gating(gating), m_keepScans(keepScans)
{
    // Every other member calls through the root, so a null root is a programming error.
    TREVOK_ASSERT(m_pRoot);
}

TrevokDriverCalculation::~TrevokDriverCalculation() = default;
// Copies share the node tree and the dump file object, since both are held by shared pointers.
TrevokDriverCalculation::TrevokDriverCalculation(const TrevokDriverCalculation&) = default;
TrevokDriverCalculation& TrevokDriverCalculation::operator=(const TrevokDriverCalculation&) = default;

int TrevokDriverCalculation::kind() const
{
    return m_pRoot->kind();
}

std::set<int> TrevokDriverCalculation::referencedCalculations() const
{
    return m_pRoot->referencedCalculations();
}

std::set<int> TrevokDriverCalculation::pixelCounts(const TrevokDriverIProcessingContext& context) const
{
    return m_pRoot->pixelCounts(context);
}

void TrevokDriverCalculation::setUp(const TrevokDriverIProcessingContext& context)
{
    m_pRoot->setUp(context);
}

void TrevokDriverCalculation::refresh(const TrevokDriverIProcessingContext& context)
{
    m_pRoot->refresh(context);
}

bool TrevokDriverCalculation::validate(const TrevokDriverIProcessingContext& context, QString& message)
{
    // Must run before start: the pixel count it sets sizes the zero scans kept for dropped scans,
    // the values of streamed dropped scans and the dump header.
    const std::set<int> counts = pixelCounts(context);
    if (counts.empty()) {
        message = QStringLiteral("Calculation \"%1\" does not use any camera data.").arg(m_name);
        return false;
    }
    if (counts.size() > 1) {
        QStringList texts;
        for (int count : counts)
            texts.append(QString::number(count));
        // For example, counts {512, 1024} are listed as "512, 1024".
        message = QStringLiteral("Calculation \"%1\" uses data from cameras with different pixel counts: %2.")
                      .arg(m_name, texts.join(QStringLiteral(", ")));
        return false;
    }
    m_pixelCount = *counts.begin();
    return true;
}

void TrevokDriverCalculation::start(int scanCount)
{
    m_scanCount = scanCount;
    m_sum.clear();
    m_countedScanCount = 0;
    // Kept scans of an earlier run leave their storage to this one's.
    m_scans.resize(m_keepScans ? static_cast<size_t>(std::max(scanCount, 0)) : 0);
    // A negative scan count keeps no slots; every slot is cleared before reuse.
    for (TrevokDriverKeptScan& scan : m_scans)
        scan.clear();
    m_keptScanCount = 0;
    // Only when a dump file name was set; the header written on opening uses m_scanCount and
    // m_pixelCount.
    if (m_pDumpFile)
        openDumpFile();
}

bool TrevokDriverCalculation::gatePasses(const ScanSet& scanSet) const
{
    switch (m_gating.mode) {
    case PDGating: {
        const auto flag = scanSet.pdFlags.find(m_gating.key);
        // A missing key reads as an unset flag, so with state false a unit that sent no flag
        // passes.
        const bool state = flag != scanSet.pdFlags.end() && flag->second != 0;
        return state == m_gating.state;
    }
    case AuxGating: {
        const auto flag = scanSet.gateFlags.find(m_gating.key);
        // Only bit 0 counts: a flag of 3 is set, a flag of 2 is not.
        const bool state = flag != scanSet.gateFlags.end() && (flag->second & 1) != 0;
        return state == m_gating.state;
    }
    case NoGating:
        break;
    }
    return true;
}

void TrevokDriverCalculation::keep(const TrevokDriverResult& result)
{
    // Each scan of the run takes the next slot; start sized the slots to the scan count.
    TREVOK_ASSERT(m_keptScanCount < static_cast<int>(m_scans.size()));
    m_scans[static_cast<size_t>(m_keptScanCount)].assign(result);
    ++m_keptScanCount;
}

void TrevokDriverCalculation::keepZeros()
{
    TREVOK_ASSERT(m_keptScanCount < static_cast<int>(m_scans.size()));
    // A dropped scan still takes a slot, so slot i stays the run's i-th scan.
    m_scans[static_cast<size_t>(m_keptScanCount)].assignZeros(m_pixelCount);
    ++m_keptScanCount;
}

const TrevokDriverResult* TrevokDriverCalculation::evaluate(ScanSet& scanSet, int calculationIndex)
{
    TREVOK_ASSERT(scanSet.resultSets && calculationIndex >= 0
                  && calculationIndex < static_cast<int>(scanSet.resultSets->size()));
    TrevokDriverReferencedResultSet& own = (*scanSet.resultSets)[static_cast<size_t>(calculationIndex)];
    scanSet.currentReferencedResultSet = &own;
    // Results queued for this calculation wait for a scan that counts.
    if (!own.isComplete() || !gatePasses(scanSet))
        return nullptr;
    // The root may offer a result it already holds; otherwise the tree evaluates into m_current,
    // so the returned pointer lasts only until the next evaluation.
    const TrevokDriverResult* result = m_pRoot->resultInPlace(scanSet);
    if (!result) {
        m_pRoot->evaluate(scanSet, m_current);
        result = &m_current;
    }
    // Every set, this calculation's own included, is offered the result with this calculation's
    // index.
    for (TrevokDriverReferencedResultSet& set : *scanSet.resultSets)
        set.add(*result, calculationIndex);
    return result;
}

const std::vector<quint16>* TrevokDriverCalculation::countsInPlace(ScanSet& scanSet, int calculationIndex)
{
    TrevokDriverReferencedResultSet& own = (*scanSet.resultSets)[static_cast<size_t>(calculationIndex)];
    scanSet.currentReferencedResultSet = &own;
    if (!own.isComplete() || !gatePasses(scanSet))
        return nullptr;
    // The calculations that take this one's results want values.
    for (const TrevokDriverReferencedResultSet& set : *scanSet.resultSets) {
        if (set.takes(calculationIndex))
            return nullptr;
    }
    return m_pRoot->countsInPlace(scanSet);
}

bool TrevokDriverCalculation::sumCountsInPlace(ScanSet& scanSet, int calculationIndex)
{
    // The first scan of a run makes the sum; kept scans and dumps want values.
    if (m_keepScans || m_pDumpFile || !m_sum.isValid() || !m_sum.isReal())
        return false;
    const std::vector<quint16>* counts = countsInPlace(scanSet, calculationIndex);
    // Counts of another length than the sum fall back to the full evaluation in processScanSet.
    if (!counts || static_cast<int>(counts->size()) != m_sum.count())
        return false;
    // What add() does with the widened scan: each count is exact as a double.
    double* sum = m_sum.realValues().data();
    const quint16* values = counts->data();
    const size_t count = counts->size();
    for (size_t i = 0; i < count; ++i)
        sum[i] += values[i];
    return true;
}

bool TrevokDriverCalculation::processScanSet(ScanSet& scanSet, QString& message, int calculationIndex)
{
    try {
        // Both counting paths raise the counted number and clear this calculation's referenced
        // results.
        if (sumCountsInPlace(scanSet, calculationIndex)) {
            ++m_countedScanCount;
            (*scanSet.resultSets)[static_cast<size_t>(calculationIndex)].clear();
            return true;
        }
        const TrevokDriverResult* result = evaluate(scanSet, calculationIndex);
        // A scan dropped by the gate or by incomplete references is not counted and leaves its set
        // uncleared.
        if (!result) {
            if (m_keepScans)
                keepZeros();
            return true;
        }
        // If writeDump throws, the sum and the kept scan have already taken this scan, but it is
        // not counted and the message is returned.
        m_sum.add(*result);
        if (m_keepScans)
            keep(*result);
        if (m_pDumpFile)
            writeDump(*result);
    } catch (const TrevokDriverCalculationException& exception) {
        message = exception.message();
        return false;
    }
    ++m_countedScanCount;
    (*scanSet.resultSets)[static_cast<size_t>(calculationIndex)].clear();
    return true;
}

namespace {

// A stream set's values of one calculation, in either form.
void writeCounts(const std::vector<quint16>& counts, TrevokDriverResult::Values& values)
{
    // Each count becomes a real part with a zero imaginary part; for example, 300 gives (300, 0).
    values.resize(counts.size());
    for (size_t i = 0; i < counts.size(); ++i)
        values[i] = TrevokDriverResult::Value(counts[i], 0.0);
}

void writeCounts(const std::vector<quint16>& counts, TrevokDriverResult::RealValues& values)
{
    values.assign(counts.begin(), counts.end());
}

void writeResult(const TrevokDriverResult& result, TrevokDriverResult::Values& values)
{
    result.copyComplexTo(values);
}

void writeResult(const TrevokDriverResult& result, TrevokDriverResult::RealValues& values)
{
    result.copyRealPartsTo(values);
}

} // namespace

template <class Values>
bool TrevokDriverCalculation::evaluateScanSetInto(ScanSet& scanSet, QString& message, int calculationIndex,
                                                  Values& values, bool& counted)
{
    // counted is true only when values came from counts or from a result; this stream path never
    // touches the run's sum.
    counted = false;
    try {
        if (const std::vector<quint16>* counts = countsInPlace(scanSet, calculationIndex)) {
            writeCounts(*counts, values);
            counted = true;
            (*scanSet.resultSets)[static_cast<size_t>(calculationIndex)].clear();
            return true;
        }
        const TrevokDriverResult* result = evaluate(scanSet, calculationIndex);
        if (!result) {
            // A dropped scan still yields one default (zero) value per pixel, so the stream keeps
            // its length; a negative pixel count gives none.
            values.assign(static_cast<size_t>(std::max(0, m_pixelCount)), typename Values::value_type());
            return true;
        }
        writeResult(*result, values);
    } catch (const TrevokDriverCalculationException& exception) {
        message = exception.message();
        return false;
    }
    counted = true;
    (*scanSet.resultSets)[static_cast<size_t>(calculationIndex)].clear();
    return true;
}

bool TrevokDriverCalculation::evaluateScanSet(ScanSet& scanSet, QString& message, int calculationIndex,
                                              TrevokDriverResult::Values& values, bool& counted)
{
    return evaluateScanSetInto(scanSet, message, calculationIndex, values, counted);
}

bool TrevokDriverCalculation::evaluateScanSet(ScanSet& scanSet, QString& message, int calculationIndex,
                                              TrevokDriverResult::RealValues& values, bool& counted)
{
    return evaluateScanSetInto(scanSet, message, calculationIndex, values, counted);
}

bool TrevokDriverCalculation::finish(bool failed, QString& message)
{
    // Averages the counted scans: three scans summing to 30 at a pixel give 10. With none counted,
    // or after a failed run, the sum stays as summed.
    if (!failed && m_countedScanCount > 0)
        m_sum.divide(static_cast<double>(m_countedScanCount));
    if (!m_pDumpFile)
        return true;

    const QString temporaryName = temporaryDumpFileName();
    if (m_pDumpFile->isOpen()) {
        m_pDumpFile->flush();
        m_pDumpFile->close();
    }
    // A failed run discards its partial dump and reports no error of its own.
    if (failed) {
        QFile::remove(temporaryName);
        return true;
    }
    if (!m_dumpOpened) {
        message = QStringLiteral("Unable to open temporary scan dump file \"%1\".").arg(temporaryName);
        return false;
    }
    // openDumpFile removed the final name when the run started, so no earlier file stands in the
    // rename's way.
    if (!QFile::rename(temporaryName, m_dumpFileName)) {
        // The scans stay in the temporary file; the next run removes it.
        message = QStringLiteral("Unable to rename temporary scan dump file \"%1\" to \"%2\".")
                      .arg(temporaryName, m_dumpFileName);
        return false;
    }
    return true;
}

void TrevokDriverCalculation::setDumpFileName(const QString& fileName)
{
    // Changing the name abandons the open file; the new file object is opened only by start.
    if (m_pDumpFile && m_pDumpFile->isOpen())
        m_pDumpFile->close();
    m_dumpFileName = fileName;
    if (fileName.isEmpty())
        m_pDumpFile.reset();
    else
        m_pDumpFile = std::make_shared<QFile>(temporaryDumpFileName());
    m_dumpOpened = false;
    m_dumpWriteFailed = false;
}

QString TrevokDriverCalculation::temporaryDumpFileName() const
{
    return m_dumpFileName + QStringLiteral(".tmp");
}

void TrevokDriverCalculation::openDumpFile()
{
    if (m_pDumpFile->isOpen())
        m_pDumpFile->close();
    m_dumpOpened = false;
    m_dumpWriteFailed = false;
    // Both names are removed first, so neither an earlier run's dump nor a temporary file its
    // failed rename left behind survives into this run.
    QFile::remove(m_dumpFileName);
    QFile::remove(temporaryDumpFileName());
    // Unbuffered, so that a failing write is reported by the scan that caused it.
    if (!m_pDumpFile->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        return;
    m_dumpOpened = true;
    uchar header[4];
    // The header holds the scan count and the pixel count as 16-bit big-endian values, keeping
    // their low 16 bits; 70000 scans are written as 4464.
    qToBigEndian(static_cast<quint16>(m_scanCount & 0xFFFF), header);
    qToBigEndian(static_cast<quint16>(m_pixelCount & 0xFFFF), header + 2);
    // A short header write marks the dump failed, so the first scan's writeDump throws.
    if (m_pDumpFile->write(reinterpret_cast<const char*>(header), sizeof(header)) != sizeof(header))
        m_dumpWriteFailed = true;
}

void TrevokDriverCalculation::writeDump(const TrevokDriverResult& result)
{
    // The file failed to open in start; each scan that reaches the dump reports it.
    if (!m_pDumpFile->isOpen()) {
        throw TrevokDriverCalculationException(
            QStringLiteral("Unable to open temporary scan dump file \"%1\".").arg(m_pDumpFile->fileName()));
    }
    // Two bytes per value: a 1024-pixel scan writes 2048 bytes.
    const int size = 2 * result.count();
    m_dumpBuffer.resize(size);
    uchar* out = reinterpret_cast<uchar*>(m_dumpBuffer.data());
    for (int i = 0; i < result.count(); ++i, out += 2)
        qToBigEndian(TrevokDriverResult::low16Bits(result.realPart(i)), out);
    // Once set, the failed flag makes every later scan throw without writing.
    if (m_dumpWriteFailed || m_pDumpFile->write(m_dumpBuffer.constData(), size) != size) {
        m_dumpWriteFailed = true;
        throw TrevokDriverCalculationException(
            QStringLiteral("Unable to write to temporary scan dump file \"%1\".").arg(m_pDumpFile->fileName()));
    }
}

// One named calculation of the script: a tree of calculation nodes with its
// gating, its kept per-scan results, its optional scan dump file and its
// result, which is the sum of the counted scans during a run and their mean
// after a successful run.
//
// The packet processor holds calculations by value in script order; the
// position is the calculation index used by reference nodes and the results
// interface. Copies share the tree and the dump file object.
#ifndef TREVOKDRIVERCALCULATION_H
#define TREVOKDRIVERCALCULATION_H

#include "TrevokDriverKeptScan.h"
#include "TrevokDriverResult.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <set>
#include <vector>

class QFile;
class TrevokDriverICalculationNode;
class TrevokDriverIProcessingContext;
struct ScanSet;

class TrevokDriverCalculation
{
public:
    enum GatingMode { NoGating = 0, PDGating = 1, AuxGating = 2 };

    struct Gating
    {
        GatingMode mode = NoGating;
        // The photodiode key for PD gating, the camera number for AUX gating.
        int key = 0;
        // The state at which a scan counts.
        bool state = false;
    };

    TrevokDriverCalculation(std::shared_ptr<TrevokDriverICalculationNode> root, const QString& name,
                            const Gating& gating, bool keepScans);
    ~TrevokDriverCalculation();
    TrevokDriverCalculation(const TrevokDriverCalculation&);
    TrevokDriverCalculation& operator=(const TrevokDriverCalculation&);

    int kind() const;
    std::set<int> referencedCalculations() const;
    std::set<int> pixelCounts(const TrevokDriverIProcessingContext& context) const;

    // Once the devices are open: sets up the tree (camera scan lengths,
    // inverse-FFT plans).
    void setUp(const TrevokDriverIProcessingContext& context);
    // Before every run: refreshes the tree's preprocessors.
    void refresh(const TrevokDriverIProcessingContext& context);
    // Fixes the pixel count: the cameras used must share one.
    bool validate(const TrevokDriverIProcessingContext& context, QString& message);

    // Resets the result and the kept scans for a run of scanCount scan sets
    // and prepares the dump file.
    void start(int scanCount);
    // One measurement step of calculation index calculationIndex. False with
    // the message when a node or the dump file failed.
    bool processScanSet(ScanSet& scanSet, QString& message, int calculationIndex);
    // Ends the run: averages the result of a successful run and gives its dump
    // file the final name, or removes the dump file of a failed run. False
    // with the message when the dump file of a successful run could not be
    // completed.
    bool finish(bool failed, QString& message);
    // One scan set of a stream: evaluates the tree and passes the result to
    // the calculations that reference it, without summing, keeping or
    // dumping it. `values` receives the per-scan result, or pixel-count
    // zeros when the set does not pass the gate (`counted` false). False
    // with the message when a node failed.
    bool evaluateScanSet(ScanSet& scanSet, QString& message, int calculationIndex,
                         TrevokDriverResult::Values& values, bool& counted);
    // The same with the real parts of the values only.
    bool evaluateScanSet(ScanSet& scanSet, QString& message, int calculationIndex,
                         TrevokDriverResult::RealValues& values, bool& counted);

    // A non-empty name writes every counted scan of the following runs to
    // that file; an empty name turns dumping off.
    void setDumpFileName(const QString& fileName);
    const QString& dumpFileName() const { return m_dumpFileName; }

    const std::shared_ptr<TrevokDriverICalculationNode>& root() const { return m_pRoot; }
    const QString& name() const { return m_name; }
    const Gating& gating() const { return m_gating; }
    bool keepScans() const { return m_keepScans; }
    const TrevokDriverResult& result() const { return m_sum; }
    const std::vector<TrevokDriverKeptScan>& scans() const { return m_scans; }
    int keptScanCount() const { return m_keptScanCount; }
    int countedScanCount() const { return m_countedScanCount; }
    int pixelCount() const { return m_pixelCount; }

private:
    bool gatePasses(const ScanSet& scanSet) const;
    template <class Values>
    bool evaluateScanSetInto(ScanSet& scanSet, QString& message, int calculationIndex, Values& values,
                             bool& counted);
    // The per-scan result of a set that passes the gate, handed on to the
    // referenced result sets; null when the set does not count. Throws
    // TrevokDriverCalculationException when a node fails.
    const TrevokDriverResult* evaluate(ScanSet& scanSet, int calculationIndex);
    // The scan set's camera counts, as they came, when they are this
    // calculation's result for the set and it counts; null when the set
    // needs the whole evaluation (which decides whether it counts).
    const std::vector<quint16>* countsInPlace(ScanSet& scanSet, int calculationIndex);
    // Adds those counts to the sum without widening them, when the sum is
    // all this calculation does with them; false (nothing done) otherwise.
    bool sumCountsInPlace(ScanSet& scanSet, int calculationIndex);
    void keep(const TrevokDriverResult& result);
    void keepZeros();
    void openDumpFile();
    void writeDump(const TrevokDriverResult& result);
    QString temporaryDumpFileName() const;

    std::shared_ptr<TrevokDriverICalculationNode> m_pRoot;
    TrevokDriverResult m_sum;
    QString m_name;
    Gating m_gating;
    bool m_keepScans;
    std::vector<TrevokDriverKeptScan> m_scans;
    int m_keptScanCount = 0;
    int m_countedScanCount = 0;
    int m_pixelCount = 0;
    int m_scanCount = 0;

    QString m_dumpFileName;
    std::shared_ptr<QFile> m_pDumpFile;
    bool m_dumpOpened = false;
    bool m_dumpWriteFailed = false;

    // Working storage reused from scan set to scan set.
    TrevokDriverResult m_current;
    QByteArray m_dumpBuffer;
};

#endif

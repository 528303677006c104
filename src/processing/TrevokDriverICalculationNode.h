// One node of a calculation's tree. Leaves deliver a camera's scan of the
// current measurement step or another calculation's result; inner nodes
// combine or transform their children's results.
//
// A node writes its result into a result object that the caller owns and
// reuses from scan set to scan set, so that evaluating a tree does not
// allocate once its buffers have grown to the scan length.
#ifndef TREVOKDRIVERICALCULATIONNODE_H
#define TREVOKDRIVERICALCULATIONNODE_H

#include <QtGlobal>

#include <set>
#include <vector>

class TrevokDriverIProcessingContext;
class TrevokDriverResult;
struct ScanSet;

class TrevokDriverICalculationNode
{
public:
    // Bits of kind().
    enum Kind { UsesCameraData = 1, UsesCalculation = 2 };

    virtual ~TrevokDriverICalculationNode() = default;

    // Once after the script is read and the devices are open.
    virtual void setUp(const TrevokDriverIProcessingContext& context) = 0;
    // Before every run: reloads what the node's preprocessors take from the document.
    virtual void refresh(const TrevokDriverIProcessingContext& context) = 0;
    virtual void evaluate(const ScanSet& scanSet, TrevokDriverResult& result) = 0;
    // The result evaluate would write, when it already exists in the scan set
    // and can be read in place; null otherwise. Saves copying whole scans.
    virtual const TrevokDriverResult* resultInPlace(const ScanSet&) const { return nullptr; }
    // As resultInPlace, for a camera's scan that came as 16-bit counts
    // (ScanRecord::Holds::Counts) and that nothing changes; null otherwise.
    virtual const std::vector<quint16>* countsInPlace(const ScanSet&) const { return nullptr; }
    virtual int kind() const = 0;
    // The indices of the calculations whose results the subtree uses.
    virtual std::set<int> referencedCalculations() const = 0;
    // The pixel counts of the cameras whose data the subtree uses.
    virtual std::set<int> pixelCounts(const TrevokDriverIProcessingContext& context) const = 0;
};

#endif

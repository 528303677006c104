// A camera's scan of the current measurement step, optionally passed through
// the node's own preprocessors (an inverse FFT) and scaled by photodiode
// values. A camera without a scan in the step gives an empty result.
#ifndef TREVOKDRIVERCAMERACALCULATIONNODE_H
#define TREVOKDRIVERCAMERACALCULATIONNODE_H

#include "TrevokDriverICalculationNode.h"

#include <QList>

#include <memory>
#include <vector>

class TrevokDriverIPreprocessor;

class TrevokDriverCameraCalculationNode : public TrevokDriverICalculationNode
{
public:
    explicit TrevokDriverCameraCalculationNode(int cameraNumber, const QList<int>& pdKeys = QList<int>());

    void addPreprocessor(std::shared_ptr<TrevokDriverIPreprocessor> preprocessor);

    void setUp(const TrevokDriverIProcessingContext& context) override;
    void refresh(const TrevokDriverIProcessingContext& context) override;
    void evaluate(const ScanSet& scanSet, TrevokDriverResult& result) override;
    const TrevokDriverResult* resultInPlace(const ScanSet& scanSet) const override;
    const std::vector<quint16>* countsInPlace(const ScanSet& scanSet) const override;
    int kind() const override;
    std::set<int> referencedCalculations() const override;
    std::set<int> pixelCounts(const TrevokDriverIProcessingContext& context) const override;

    int cameraNumber() const { return m_cameraNumber; }
    // 0 until set up.
    int pixelCount() const { return m_pixelCount; }
    const QList<int>& pdKeys() const { return m_pdKeys; }
    const std::vector<std::shared_ptr<TrevokDriverIPreprocessor>>& preprocessors() const { return m_preprocessors; }

private:
    int m_cameraNumber;
    int m_pixelCount = 0;
    QList<int> m_pdKeys;
    std::vector<std::shared_ptr<TrevokDriverIPreprocessor>> m_preprocessors;
};

#endif

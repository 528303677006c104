// The settings each camera downloads for a run or a background capture: the
// document's shared settings, with the camera's own binning and gain, and
// trigger mode 0 (follow the master) for every camera but the master.
#ifndef TREVOKDRIVERDEFAULTSETTINGSMAPPER_H
#define TREVOKDRIVERDEFAULTSETTINGSMAPPER_H

#include "TrevokDriverISettingsMapper.h"

class TrevokDriverDocument;

class TrevokDriverDefaultSettingsMapper : public TrevokDriverISettingsMapper
{
public:
    explicit TrevokDriverDefaultSettingsMapper(const TrevokDriverDocument& document) : m_document(document) {}

    std::unique_ptr<TrevokDriverProcessSettings> processSettings(const TrevokDriverCamera& camera) const override;
    std::unique_ptr<TrevokDriverDelaySettings> delaySettings() const override;
    int scanCount() const override;
    int scanClockSpeed() const override;

private:
    const TrevokDriverDocument& m_document;
};

#endif

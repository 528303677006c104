/*
 * Builds the settings a camera downloads from the document's shared settings plus that camera's
 * overrides. It reads scan count and scan clock speed straight from the document.
 */
#include "TrevokDriverDefaultSettingsMapper.h"

#include "TrevokDriverCamera.h"
#include "TrevokDriverDocument.h"

std::unique_ptr<TrevokDriverProcessSettings>
TrevokDriverDefaultSettingsMapper::processSettings(const TrevokDriverCamera& camera) const
{
    // A new object on each call, so one camera's trigger mode, binning and gain overrides do not
    // reach the document's settings or another camera's copy.
    auto settings = std::make_unique<TrevokDriverProcessSettings>(m_document.processSettings());
    if (!camera.isMaster())
        settings->set(TrevokDriverProcessSettings::TriggerMode, 0);
    settings->set(TrevokDriverProcessSettings::Binning, camera.binning());
    settings->set(TrevokDriverProcessSettings::HighGain, camera.highGain());
    return settings;
}

std::unique_ptr<TrevokDriverDelaySettings> TrevokDriverDefaultSettingsMapper::delaySettings() const
{
    return std::make_unique<TrevokDriverDelaySettings>(m_document.delaySettings());
}

int TrevokDriverDefaultSettingsMapper::scanCount() const
{
    return m_document.processSettings().readInt(TrevokDriverProcessSettings::ScanCount);
}

int TrevokDriverDefaultSettingsMapper::scanClockSpeed() const
{
    return m_document.processSettings().readInt(TrevokDriverProcessSettings::ScanClockSpeed);
}

// Decides which settings a camera downloads when a measurement or a
// background capture is prepared. The settings handed out are the caller's
// own copies.
#ifndef TREVOKDRIVERISETTINGSMAPPER_H
#define TREVOKDRIVERISETTINGSMAPPER_H

#include <memory>

class TrevokDriverCamera;
class TrevokDriverProcessSettings;
class TrevokDriverDelaySettings;

class TrevokDriverISettingsMapper
{
public:
    virtual ~TrevokDriverISettingsMapper() = default;

    virtual std::unique_ptr<TrevokDriverProcessSettings> processSettings(const TrevokDriverCamera& camera) const = 0;
    virtual std::unique_ptr<TrevokDriverDelaySettings> delaySettings() const = 0;
    virtual int scanCount() const = 0;
    virtual int scanClockSpeed() const = 0;
};

#endif

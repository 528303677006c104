// Names the property set of the process settings a camera downloads before a measurement.
#ifndef TREVOKDRIVERPROCESSSETTINGSTRAITS_H
#define TREVOKDRIVERPROCESSSETTINGSTRAITS_H

struct TrevokDriverProcessSettingsTraits
{
    static const char* name() { return "TrevokDriverProcessSettings"; }
};

#endif

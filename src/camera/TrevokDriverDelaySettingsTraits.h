// Names the property set of the trigger delay a camera downloads before a measurement.
#ifndef TREVOKDRIVERDELAYSETTINGSTRAITS_H
#define TREVOKDRIVERDELAYSETTINGSTRAITS_H

struct TrevokDriverDelaySettingsTraits
{
    static const char* name() { return "TrevokDriverDelaySettings"; }
};

#endif

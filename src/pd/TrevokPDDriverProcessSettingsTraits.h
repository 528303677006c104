// Names the property set of the acquisition settings a photodiode unit downloads before a run.
#ifndef TREVOKPDDRIVERPROCESSSETTINGSTRAITS_H
#define TREVOKPDDRIVERPROCESSSETTINGSTRAITS_H

struct TrevokPDDriverProcessSettingsTraits
{
    static const char* name() { return "TrevokPDDriverProcessSettings"; }
};

#endif

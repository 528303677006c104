// Names the property set of a photodiode unit's trigger thresholds.
#ifndef TREVOKPDDRIVERTRIGGERLEVELSETTINGSTRAITS_H
#define TREVOKPDDRIVERTRIGGERLEVELSETTINGSTRAITS_H

struct TrevokPDDriverTriggerLevelSettingsTraits
{
    static const char* name() { return "TrevokPDDriverTriggerLevelSettings"; }
};

#endif

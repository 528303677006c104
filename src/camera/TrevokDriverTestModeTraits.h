// Names the property set of the test-mode selection a camera downloads once it is set up.
#ifndef TREVOKDRIVERTESTMODETRAITS_H
#define TREVOKDRIVERTESTMODETRAITS_H

struct TrevokDriverTestModeTraits
{
    static const char* name() { return "TrevokDriverTestMode"; }
};

#endif

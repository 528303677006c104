// Names the driver document's own property set.
#ifndef TREVOKDRIVERDOCUMENTTRAITS_H
#define TREVOKDRIVERDOCUMENTTRAITS_H

struct TrevokDriverDocumentTraits
{
    static const char* name() { return "TrevokDriverDocument"; }
};

#endif

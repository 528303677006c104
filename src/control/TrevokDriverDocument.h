// The driver document: one measurement set-up with its devices, processing
// and settings. The facade owns at most one; destroying it closes every
// device it opened.
#ifndef TREVOKDRIVERDOCUMENT_H
#define TREVOKDRIVERDOCUMENT_H

#include "TrevokDriverDocumentTraits.h"

#include <Properties>

class TrevokDriverDocument : public Properties<TrevokDriverDocumentTraits>
{
public:
    TrevokDriverDocument();
    ~TrevokDriverDocument() override;

    TrevokDriverDocument(const TrevokDriverDocument&) = delete;
    TrevokDriverDocument& operator=(const TrevokDriverDocument&) = delete;
};

#endif

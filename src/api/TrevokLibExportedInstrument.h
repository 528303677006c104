// An instrument as the facade hands it out: the driver's description
// (listed on the bus, or held by a document) in the exported plain struct,
// so that listInstruments, describeInstrument and getInstruments describe
// an instrument alike.
#ifndef TREVOKLIBEXPORTEDINSTRUMENT_H
#define TREVOKLIBEXPORTEDINSTRUMENT_H

#include "TrevokDriverInstruments.h"
#include "TrevokLibDocument.h"

class TrevokLibExportedInstrument
{
public:
    static TrevokLibDocument::Instrument from(const TrevokDriverInstruments::Instrument& found);
};

#endif

#include "TrevokDriverDocument.h"

TrevokDriverDocument::TrevokDriverDocument()
{
    set(0, 1.0);
    set(1, 2.0);
    set(2, 0.0);
    set(3, 0);
    set(4, 1.0);
}

TrevokDriverDocument::~TrevokDriverDocument() = default;

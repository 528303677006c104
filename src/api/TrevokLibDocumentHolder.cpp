#include "TrevokLibDocumentHolder.h"

#include "TrevokDriverDocument.h"

TrevokLibDocumentHolder::TrevokLibDocumentHolder(TrevokLibDocument* owner) : m_pOwner(owner)
{
}

TrevokLibDocumentHolder::~TrevokLibDocumentHolder() = default;

void TrevokLibDocumentHolder::setDocument(std::unique_ptr<TrevokDriverDocument> document)
{
    // The previous document closes its devices before the new one may open them.
    m_document.reset();
    m_document = std::move(document);
}

void TrevokLibDocumentHolder::closeDocument()
{
    m_document.reset();
}

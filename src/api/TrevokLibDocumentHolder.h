// The private part of a TrevokLibDocument: its driver document, if any, and
// the facade that owns it.
#ifndef TREVOKLIBDOCUMENTHOLDER_H
#define TREVOKLIBDOCUMENTHOLDER_H

#include <memory>

class TrevokDriverDocument;
class TrevokLibDocument;

class TrevokLibDocumentHolder
{
public:
    explicit TrevokLibDocumentHolder(TrevokLibDocument* owner);
    ~TrevokLibDocumentHolder();

    TrevokLibDocumentHolder(const TrevokLibDocumentHolder&) = delete;
    TrevokLibDocumentHolder& operator=(const TrevokLibDocumentHolder&) = delete;

    TrevokDriverDocument* document() const { return m_document.get(); }
    void setDocument(std::unique_ptr<TrevokDriverDocument> document);
    // Destroys the driver document, closing its devices.
    void closeDocument();
    TrevokLibDocument* owner() const { return m_pOwner; }

private:
    std::unique_ptr<TrevokDriverDocument> m_document;
    TrevokLibDocument* m_pOwner;
};

#endif

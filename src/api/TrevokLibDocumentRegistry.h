// The process-wide list of every live facade's holder, through which the
// bus-wide resets close every document. Facades may be created and destroyed
// on any thread, so the list is guarded.
#ifndef TREVOKLIBDOCUMENTREGISTRY_H
#define TREVOKLIBDOCUMENTREGISTRY_H

#include <mutex>
#include <vector>

class TrevokLibDocumentHolder;

class TrevokLibDocumentRegistry
{
public:
    static TrevokLibDocumentRegistry& instance();

    void add(TrevokLibDocumentHolder* holder);
    void remove(TrevokLibDocumentHolder* holder);
    // Destroys the driver document of every registered facade.
    void closeAllDocuments();
    int count() const;

private:
    TrevokLibDocumentRegistry() = default;

    std::vector<TrevokLibDocumentHolder*> m_holders;
    mutable std::mutex m_mutex;
};

#endif

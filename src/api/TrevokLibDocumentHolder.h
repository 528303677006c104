// The private part of a TrevokLibDocument: its driver document, if any, the
// facade that owns it, and the host's progress callback.
//
// cancel() may come from any thread while the owner's thread replaces or
// closes the driver document, so the pointer is swapped under a lock and
// the old document destroyed outside it.
#ifndef TREVOKLIBDOCUMENTHOLDER_H
#define TREVOKLIBDOCUMENTHOLDER_H

#include "TrevokDriverStreamSet.h"

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class TrevokDriverDocument;
class TrevokLibDocument;

class TrevokLibDocumentHolder
{
public:
    using ProgressCallback = std::function<void(int scansDone, int scansAsked)>;

    explicit TrevokLibDocumentHolder(TrevokLibDocument* owner);
    ~TrevokLibDocumentHolder();

    TrevokLibDocumentHolder(const TrevokLibDocumentHolder&) = delete;
    TrevokLibDocumentHolder& operator=(const TrevokLibDocumentHolder&) = delete;

    TrevokDriverDocument* document() const { return m_document.get(); }
    void setDocument(std::unique_ptr<TrevokDriverDocument> document);
    // Destroys the driver document, closing its devices.
    void closeDocument();
    TrevokLibDocument* owner() const { return m_pOwner; }

    // Any thread: cancels the driver document's run or capture in progress.
    void cancel();

    void setProgressCallback(ProgressCallback callback);
    // True while the host's progress callback, or a stream() callback, runs
    // (on the measuring thread).
    bool inProgressCallback() const { return m_inProgressCallback; }
    void setInStreamCallback(bool inCallback) { m_inProgressCallback = inCallback; }

    // Where takeStreamSets() receives sets before it hands their storage to
    // the host's; kept from call to call so that the storage circulates.
    std::vector<TrevokDriverStreamSet>& streamBuffer() { return m_streamBuffer; }

private:
    void installProgressListener();
    void reportProgress(int scansDone, int scansAsked);

    std::unique_ptr<TrevokDriverDocument> m_document;
    // Held only to swap m_document and by cancel(); never while a device is waited for.
    std::mutex m_documentMutex;
    TrevokLibDocument* m_pOwner;
    ProgressCallback m_progressCallback;
    bool m_inProgressCallback = false;
    std::vector<TrevokDriverStreamSet> m_streamBuffer;
};

#endif

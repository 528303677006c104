// The private part of a TrevokLibDocument: its driver document, if any, the
// facade that owns it, and the host's progress callback.
//
// cancel() may come from any thread while the owner's thread replaces or
// closes the driver document, so the pointer is swapped under a lock and
// the old document destroyed outside it.
#ifndef TREVOKLIBDOCUMENTHOLDER_H
#define TREVOKLIBDOCUMENTHOLDER_H

#include <functional>
#include <memory>
#include <mutex>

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
    // True while the host's progress callback runs (on the measuring thread).
    bool inProgressCallback() const { return m_inProgressCallback; }

private:
    void installProgressListener();
    void reportProgress(int scansDone, int scansAsked);

    std::unique_ptr<TrevokDriverDocument> m_document;
    // Held only to swap m_document and by cancel(); never while a device is waited for.
    std::mutex m_documentMutex;
    TrevokLibDocument* m_pOwner;
    ProgressCallback m_progressCallback;
    bool m_inProgressCallback = false;
};

#endif

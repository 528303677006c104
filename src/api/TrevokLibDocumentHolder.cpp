#include "TrevokLibDocumentHolder.h"

#include "TrevokDriverDocument.h"

TrevokLibDocumentHolder::TrevokLibDocumentHolder(TrevokLibDocument* owner) : m_pOwner(owner)
{
}

TrevokLibDocumentHolder::~TrevokLibDocumentHolder()
{
    closeDocument();
}

void TrevokLibDocumentHolder::setDocument(std::unique_ptr<TrevokDriverDocument> document)
{
    // The previous document closes its devices before the new one may open them.
    closeDocument();
    std::lock_guard<std::mutex> lock(m_documentMutex);
    m_document = std::move(document);
    installProgressListener();
}

void TrevokLibDocumentHolder::closeDocument()
{
    std::unique_ptr<TrevokDriverDocument> closing;
    {
        std::lock_guard<std::mutex> lock(m_documentMutex);
        closing = std::move(m_document);
    }
    // Closing waits for the devices: a cancel meanwhile finds no document.
    closing.reset();
}

void TrevokLibDocumentHolder::cancel()
{
    std::lock_guard<std::mutex> lock(m_documentMutex);
    if (m_document)
        m_document->cancel();
}

void TrevokLibDocumentHolder::setProgressCallback(ProgressCallback callback)
{
    m_progressCallback = std::move(callback);
    installProgressListener();
}

void TrevokLibDocumentHolder::installProgressListener()
{
    if (!m_document)
        return;
    // Without a callback the runs see an empty listener and report nothing.
    if (m_progressCallback)
        m_document->setProgressListener([this](int done, int asked) { reportProgress(done, asked); });
    else
        m_document->setProgressListener({});
}

void TrevokLibDocumentHolder::reportProgress(int scansDone, int scansAsked)
{
    m_inProgressCallback = true;
    try {
        m_progressCallback(scansDone, scansAsked);
    } catch (...) {
        // An exception must not unwind through the run: it cancels it instead.
        m_document->cancel();
    }
    m_inProgressCallback = false;
}

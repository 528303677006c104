/*
 * Blocks SIGINT and SIGUSR1 in the constructing thread and starts a thread that takes them with
 * sigwait. A SIGINT sets the interrupted flag and, under the mutex, cancels the watched document's
 * measurement. The destructor sets m_stopping before sending SIGUSR1, so the thread leaves its
 * loop, and then restores the old mask.
 */
#include "TrevokInterruptWatcher.h"

#include "TrevokLibDocument.h"

#include <pthread.h>

namespace {

// Wakes the watching thread when the watcher ends.
constexpr int StopSignal = SIGUSR1;

} // namespace

TrevokInterruptWatcher::TrevokInterruptWatcher()
{
    sigemptyset(&m_signals);
    sigaddset(&m_signals, SIGINT);
    sigaddset(&m_signals, StopSignal);
    // The mask is set before the thread starts, so the thread inherits it and the signals wait for
    // sigwait.
    pthread_sigmask(SIG_BLOCK, &m_signals, &m_previousMask);
    m_thread = std::thread([this] { waitForSignals(); });
}

TrevokInterruptWatcher::~TrevokInterruptWatcher()
{
    m_stopping = true;
    // m_stopping is already true when this signal arrives, so the thread returns.
    pthread_kill(m_thread.native_handle(), StopSignal);
    m_thread.join();
    pthread_sigmask(SIG_SETMASK, &m_previousMask, nullptr);
}

void TrevokInterruptWatcher::watch(TrevokLibDocument* document)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pDocument = document;
}

void TrevokInterruptWatcher::waitForSignals()
{
    pthread_setname_np(pthread_self(), "trevok-sigint");
    for (;;) {
        int signal = 0;
        if (sigwait(&m_signals, &signal) != 0)
            continue;
        if (signal == StopSignal) {
            // Someone else's SIGUSR1 does not end the watch.
            if (m_stopping)
                return;
            continue;
        }
        m_interrupted = true;
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_pDocument)
            m_pDocument->cancelMeasurement();
    }
}

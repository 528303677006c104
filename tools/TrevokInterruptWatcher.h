// Turns Ctrl-C (SIGINT) into a cancel of the measurement in progress. The
// signal is blocked in every thread, and a thread of the watcher's own,
// "trevok-sigint", takes it with sigwait(): there, unlike in a signal
// handler, calling the library is safe.
#ifndef TREVOKINTERRUPTWATCHER_H
#define TREVOKINTERRUPTWATCHER_H

#include <atomic>
#include <mutex>
#include <thread>

#include <signal.h>

class TrevokLibDocument;

class TrevokInterruptWatcher
{
public:
    // Blocks SIGINT in the calling thread and so in every thread started
    // afterwards: create it before the library starts any.
    TrevokInterruptWatcher();
    // Stops the watching thread and restores the signal mask.
    ~TrevokInterruptWatcher();
    TrevokInterruptWatcher(const TrevokInterruptWatcher&) = delete;
    TrevokInterruptWatcher& operator=(const TrevokInterruptWatcher&) = delete;

    // The document whose measurement an interrupt cancels; null for none.
    // Set it to null before the document goes away.
    void watch(TrevokLibDocument* document);
    // Whether Ctrl-C was pressed.
    bool interrupted() const { return m_interrupted.load(); }

private:
    void waitForSignals();

    sigset_t m_signals;
    sigset_t m_previousMask;
    std::atomic<bool> m_interrupted{false};
    std::atomic<bool> m_stopping{false};
    std::mutex m_mutex; // guards m_pDocument
    TrevokLibDocument* m_pDocument = nullptr;
    std::thread m_thread;
};

#endif

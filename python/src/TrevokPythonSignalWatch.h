// Ctrl-C during a measurement that Python's main thread waits for.
//
// Python runs its signal handlers on the main thread between bytecodes, so a
// SIGINT that arrives while that thread is inside the library would raise
// KeyboardInterrupt only once the measurement returned, which may be minutes
// later or never (trigger mode 2). The watch takes Python's wakeup file
// descriptor for the time of the measurement: Python's own C-level handler
// writes each signal's number to it, from whatever thread the kernel chose.
// A thread of the watch, "trevok-pysignal", waits on that pipe and calls
// `cancel` for SIGINT (cancelMeasurement() may be called from any thread;
// it must not be called from a signal handler). Python then runs the
// handler when the measurement has returned, and what the handler raises
// comes out of the call.
#ifndef TREVOKPYTHONSIGNALWATCH_H
#define TREVOKPYTHONSIGNALWATCH_H

#include <atomic>
#include <functional>
#include <string>
#include <thread>

class TrevokPythonSignalWatch
{
public:
    // With the GIL, on Python's main thread.
    explicit TrevokPythonSignalWatch(std::function<void()> cancel);
    // With the GIL: stops the thread, gives Python its wakeup descriptor back
    // and hands on to it the signal numbers that came meanwhile.
    ~TrevokPythonSignalWatch();
    TrevokPythonSignalWatch(const TrevokPythonSignalWatch&) = delete;
    TrevokPythonSignalWatch& operator=(const TrevokPythonSignalWatch&) = delete;

    // Whether SIGINT came since the watch began.
    bool interrupted() const { return m_interrupted.load(); }

private:
    void watch();

    std::function<void()> m_cancel;
    int m_wakeup[2] = {-1, -1}; // Python's handler writes to [1]
    int m_stop[2] = {-1, -1};   // the destructor writes to [1]
    int m_previousWakeup = -1;
    std::string m_received; // the watching thread's until it is joined
    std::atomic<bool> m_interrupted{false};
    std::thread m_thread;
};

#endif

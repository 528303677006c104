#include "TrevokPythonSignalWatch.h"

#include <pybind11/pybind11.h>

#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

namespace py = pybind11;

namespace {

// Python's signal.set_wakeup_fd(), which checks its descriptor and returns
// the one before.
int setWakeupFd(int descriptor)
{
    return py::module_::import("signal").attr("set_wakeup_fd")(descriptor).cast<int>();
}

void closePipe(int (&ends)[2])
{
    for (int& end : ends) {
        if (end >= 0)
            close(end);
        end = -1;
    }
}

} // namespace

TrevokPythonSignalWatch::TrevokPythonSignalWatch(std::function<void()> cancel) : m_cancel(std::move(cancel))
{
    // Python's handler writes without blocking, and so must be able to.
    if (pipe2(m_wakeup, O_NONBLOCK | O_CLOEXEC) != 0 || pipe2(m_stop, O_CLOEXEC) != 0) {
        const int error = errno;
        closePipe(m_wakeup);
        closePipe(m_stop);
        throw std::system_error(error, std::generic_category(), "cannot watch for Ctrl-C");
    }
    try {
        m_previousWakeup = setWakeupFd(m_wakeup[1]);
    } catch (...) {
        closePipe(m_wakeup);
        closePipe(m_stop);
        throw;
    }
    try {
        m_thread = std::thread([this] { watch(); });
    } catch (...) {
        setWakeupFd(m_previousWakeup);
        closePipe(m_wakeup);
        closePipe(m_stop);
        throw;
    }
}

TrevokPythonSignalWatch::~TrevokPythonSignalWatch()
{
    const char stop = 0;
    while (write(m_stop[1], &stop, 1) < 0 && errno == EINTR) {
    }
    m_thread.join();
    try {
        setWakeupFd(m_previousWakeup);
    } catch (py::error_already_set& failure) {
        // The descriptor before was closed or made blocking meanwhile:
        // Python keeps none rather than ours, which is about to close.
        failure.discard_as_unraisable("restoring the signal wakeup descriptor");
        setWakeupFd(-1);
    }
    // Whoever had the descriptor (an asyncio loop) learns of the signals too.
    if (m_previousWakeup >= 0 && !m_received.empty())
        while (write(m_previousWakeup, m_received.data(), m_received.size()) < 0 && errno == EINTR) {
        }
    closePipe(m_wakeup);
    closePipe(m_stop);
}

void TrevokPythonSignalWatch::watch()
{
    pthread_setname_np(pthread_self(), "trevok-pysignal");
    pollfd descriptors[2] = {{m_wakeup[0], POLLIN, 0}, {m_stop[0], POLLIN, 0}};
    for (;;) {
        if (poll(descriptors, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (descriptors[1].revents != 0)
            return;
        char numbers[64];
        const ssize_t count = read(m_wakeup[0], numbers, sizeof numbers);
        for (ssize_t index = 0; index < count; ++index) {
            m_received += numbers[index];
            if (static_cast<unsigned char>(numbers[index]) == SIGINT && !m_interrupted.exchange(true))
                m_cancel();
        }
    }
}

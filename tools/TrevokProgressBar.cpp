/*
 * Draws a one-line progress display in place on a stream. update records each state and throttles
 * the redraws, draw measures the terminal and writes the line that line() builds, and finish
 * repeats the last state and ends the line with a newline. The destructor calls finish, so a bar
 * that drew anything always leaves the cursor at the start of a fresh line. m_drawn is the shared
 * state: draw sets it and finish clears it. Because it starts false, update draws its first call
 * at once instead of waiting for the interval.
 */
#include "TrevokProgressBar.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cmath>
#include <cstdlib>
#include <utility>

#include <sys/ioctl.h>
#include <unistd.h>

namespace {

constexpr int WidestBar = 30;
constexpr int NarrowestBar = 10;
constexpr int DefaultColumns = 80;
constexpr std::chrono::milliseconds RedrawInterval(100);

// Rounds to whole seconds and shows M:SS, or H:MM:SS from one hour on. For example, 3725 s gives
// 1:02:05 and 59.6 s rounds to 60, which gives 1:00.
std::string duration(double seconds)
{
    const long whole = std::lround(seconds);
    char text[32];
    if (whole >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", whole / 3600, whole / 60 % 60, whole % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
    return text;
}

std::string formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Text longer than 127 characters is cut off by vsnprintf rather than overflowing the buffer.
std::string formatted(const char* format, ...)
{
    char text[128];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    return text;
}

} // namespace

TrevokProgressBar::TrevokProgressBar(std::FILE* out, std::string label)
    : m_out(out), m_label(std::move(label)), m_start(Clock::now())
{
}

TrevokProgressBar::~TrevokProgressBar()
{
    finish();
}

void TrevokProgressBar::update(int scansDone, int scansAsked)
{
    // The latest state is stored even when this call does not draw, so finish can show the final
    // numbers.
    m_lastDone = scansDone;
    m_lastAsked = scansAsked;
    const Clock::time_point now = Clock::now();
    // The first and the last state always show; in between, ten a second.
    if (m_drawn && scansDone < scansAsked && now - m_lastDraw < RedrawInterval)
        return;
    m_lastDraw = now;
    draw(scansDone, scansAsked);
}

void TrevokProgressBar::finish()
{
    // A bar that never drew, or one that is already finished, writes nothing. So the destructor
    // after an explicit finish adds no second newline.
    if (!m_drawn)
        return;
    draw(m_lastDone, m_lastAsked);
    std::fputc('\n', m_out);
    std::fflush(m_out);
    m_drawn = false;
}

int TrevokProgressBar::columns(std::FILE* out)
{
    winsize size{};
    // TIOCGWINSZ succeeds only when the descriptor is a terminal, and a reported width of 0 is
    // treated as no width.
    if (ioctl(fileno(out), TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    if (const char* text = std::getenv("COLUMNS")) {
        char* end = nullptr;
        errno = 0;
        const long value = std::strtol(text, &end, 10);
        // The whole variable must be a decimal from 1 to 10000, so '120x', '0' or an empty value
        // fall through to 80 columns.
        if (end != text && *end == '\0' && errno == 0 && value > 0 && value <= 10000)
            return static_cast<int>(value);
    }
    return DefaultColumns;
}

std::string TrevokProgressBar::line(const std::string& label, int scansDone, int scansAsked, double seconds,
                                    int columns)
{
    // When zero scans are asked, the bar stays empty instead of dividing by zero.
    const double fraction = scansAsked > 0 ? static_cast<double>(scansDone) / scansAsked : 0.0;
    const double rate = seconds > 0.0 ? scansDone / seconds : 0.0;
    const std::string counts = formatted("%d/%d %3d%%", scansDone, scansAsked, static_cast<int>(fraction * 100.0));
    const std::string rateText = formatted(" %.0f scans/s", rate);
    // Time left is the remaining scans at the average rate so far. For example, 300 of 1000 done
    // in 10 s is 30 scans/s, and 700 / 30 ≈ 23 s, shown as 0:23.
    const std::string left = " " + (rate > 0.0 ? duration((scansAsked - scansDone) / rate) : "--:--") + " left";
    const size_t room = static_cast<size_t>(std::max(columns - 1, 1));

    // The fullest form that fits with a bar of at least NarrowestBar.
    for (const std::string& tail : {rateText + left, left, std::string()}) {
        // For example, with label 'run' (3), counts '300/1000  30%' (13) and the full tail ' 30
        // scans/s 0:23 left' (21), fixed is 41. With 80 columns the room is 79, so the bar gets
        // min(30, 38) = 30 cells, 9 of them filled.
        const size_t fixed = label.size() + 4 + counts.size() + tail.size(); // with " [" and "] "
        if (fixed + NarrowestBar > room)
            continue;
        const int width = static_cast<int>(std::min<size_t>(WidestBar, room - fixed));
        const int filled = static_cast<int>(fraction * width);
        std::string bar(static_cast<size_t>(filled), '#');
        bar.append(static_cast<size_t>(width - filled), '.');
        return label + " [" + bar + "] " + counts + tail;
    }
    // When even the bare bar does not fit, the bar is dropped and the label with its counts is cut
    // to the room.
    return (label + " " + counts).substr(0, room);
}

void TrevokProgressBar::draw(int scansDone, int scansAsked)
{
    const double seconds = std::chrono::duration<double>(Clock::now() - m_start).count();
    const std::string text = line(m_label, scansDone, scansAsked, seconds, columns(m_out));
    // \r and "erase to end of line" redraw in place on any terminal.
    std::fprintf(m_out, "\r\033[K%s", text.c_str());
    std::fflush(m_out);
    m_drawn = true;
}

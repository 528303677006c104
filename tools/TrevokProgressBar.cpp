#include "TrevokProgressBar.h"

#include <cmath>
#include <utility>

namespace {

constexpr int BarWidth = 30;
constexpr std::chrono::milliseconds RedrawInterval(100);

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
    if (!m_drawn)
        return;
    draw(m_lastDone, m_lastAsked);
    std::fputc('\n', m_out);
    std::fflush(m_out);
    m_drawn = false;
}

void TrevokProgressBar::draw(int scansDone, int scansAsked)
{
    const double fraction = scansAsked > 0 ? static_cast<double>(scansDone) / scansAsked : 0.0;
    const int filled = static_cast<int>(fraction * BarWidth);
    const double seconds = std::chrono::duration<double>(Clock::now() - m_start).count();
    const double rate = seconds > 0.0 ? scansDone / seconds : 0.0;

    std::string bar(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(BarWidth - filled), '.');
    std::string left = "--:--";
    if (rate > 0.0)
        left = duration((scansAsked - scansDone) / rate);
    // \r and "erase to end of line" redraw in place on any terminal.
    std::fprintf(m_out, "\r\033[K%s [%s] %d/%d %3d%% %.0f scans/s %s left", m_label.c_str(), bar.c_str(), scansDone,
                 scansAsked, static_cast<int>(fraction * 100.0), rate, left.c_str());
    std::fflush(m_out);
    m_drawn = true;
}

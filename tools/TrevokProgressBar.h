// The progress line of `trevok measure` on standard error: a bar, scans done
// of scans asked, scans per second and the time left. Redrawn in place at
// most ten times a second, and once more when the stage ends. The line fits
// the terminal's width, read at every redraw so that a resized window gets
// a line of its new width: a line longer than the window would wrap, and
// the carriage return that redraws it would go back to its last row only.
#ifndef TREVOKPROGRESSBAR_H
#define TREVOKPROGRESSBAR_H

#include <chrono>
#include <cstdio>
#include <string>

class TrevokProgressBar
{
public:
    // Draws on `out`; `label` names the stage ("background", "run").
    TrevokProgressBar(std::FILE* out, std::string label);
    // Finishes the line.
    ~TrevokProgressBar();
    TrevokProgressBar(const TrevokProgressBar&) = delete;
    TrevokProgressBar& operator=(const TrevokProgressBar&) = delete;

    // From the library's progress callback.
    void update(int scansDone, int scansAsked);
    // Ends the line, so that what follows starts on a line of its own.
    void finish();

    // The line for a terminal of `columns` columns, at most columns - 1
    // characters long (a character in the last column leaves some terminals
    // waiting to wrap). Narrower terminals lose the rate, then the time
    // left, then the bar.
    static std::string line(const std::string& label, int scansDone, int scansAsked, double seconds, int columns);
    // The width of the terminal on `out`; COLUMNS when `out` is no terminal
    // that reports one; 80 without either.
    static int columns(std::FILE* out);

private:
    using Clock = std::chrono::steady_clock;

    void draw(int scansDone, int scansAsked);

    std::FILE* m_out;
    std::string m_label;
    Clock::time_point m_start;
    Clock::time_point m_lastDraw;
    int m_lastDone = -1;
    int m_lastAsked = 0;
    bool m_drawn = false;
};

#endif

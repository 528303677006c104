// What a host knows of a run beyond what the document reports: the script
// text it initialised from, the settings it applied, when the run started
// and how long it took. A data file holds it beside the document's results.
#ifndef TREVOKRUNRECORD_H
#define TREVOKRUNRECORD_H

#include "TrevokScriptOutline.h"

#include <string>
#include <vector>

struct TrevokRunRecord
{
    struct Setting
    {
        std::string name; // e.g. "integration_time_us"
        double value = 0.0;
        bool integral = true; // stored as a 64-bit integer
    };

    // The script file's bytes; empty for the built-in single-camera set-up.
    std::string scriptText;
    TrevokScriptOutline outline;
    // In the order the host applied them; a later value of a name replaces an earlier one.
    std::vector<Setting> settings;
    // ISO 8601 UTC, e.g. "2024-05-01T12:30:00.125Z"; empty before a run.
    std::string runStarted;
    double durationSeconds = 0.0;
    int scansRequested = 1;
    // The last run completed: its results are whole.
    bool completed = false;
};

#endif

// Keeps a TrevokRunRecord while a host drives a document: the host calls it
// before initialising, after each setting it applied, and around each run.
// The record then goes to TrevokDataFileWriter with the document.
#ifndef TREVOKRUNRECORDER_H
#define TREVOKRUNRECORDER_H

#include "TrevokRunRecord.h"

#include <chrono>
#include <string>

class TrevokRunRecorder
{
public:
    // Before TrevokLibDocument::initialiseScript: reads the script file and
    // forgets the settings of the previous set-up. A file that cannot be read
    // leaves the text empty; the initialisation reports why.
    void initialisingScript(const std::string& scriptFileName);
    // Before TrevokLibDocument::initialiseSingleDevice: no script.
    void initialisingSingleDevice();
    // After a setter succeeded; "scan_count" also sets the scans requested.
    void applied(const std::string& name, int value);
    void applied(const std::string& name, double value);
    // Around TrevokLibDocument::runMeasurement.
    void runStarting();
    void runCompleted();

    const TrevokRunRecord& record() const { return m_record; }
    // The time now in ISO 8601 UTC with milliseconds.
    static std::string utcNow();

private:
    void apply(const TrevokRunRecord::Setting& setting);

    TrevokRunRecord m_record;
    std::chrono::steady_clock::time_point m_runStart;
};

#endif

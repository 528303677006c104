/*
 * Builds a TrevokRunRecord from a host's calls. Each initialisation starts a fresh record, applied
 * settings are merged by name, and runStarting and runCompleted time the run. The start time comes
 * from the system clock, while the duration uses the steady clock, so a clock adjustment during a
 * run does not change the duration.
 */
#include "TrevokRunRecorder.h"

#include <ctime>
#include <fstream>
#include <iterator>
#include <cstdio>

void TrevokRunRecorder::initialisingScript(const std::string& scriptFileName)
{
    m_record = TrevokRunRecord();
    std::ifstream file(scriptFileName, std::ios::binary);
    if (file)
        m_record.scriptText.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    m_record.outline = TrevokScriptOutline::read(m_record.scriptText);
}

void TrevokRunRecorder::initialisingSingleDevice()
{
    m_record = TrevokRunRecord();
}

void TrevokRunRecorder::applied(const std::string& name, int value)
{
    apply({name, static_cast<double>(value), true});
    if (name == "scan_count")
        m_record.scansRequested = value;
}

void TrevokRunRecorder::applied(const std::string& name, double value)
{
    apply({name, value, false});
}

void TrevokRunRecorder::apply(const TrevokRunRecord::Setting& setting)
{
    // A name already present is overwritten in place, so it keeps the position of its first
    // application.
    for (TrevokRunRecord::Setting& known : m_record.settings) {
        if (known.name == setting.name) {
            known = setting;
            return;
        }
    }
    m_record.settings.push_back(setting);
}

void TrevokRunRecorder::runStarting()
{
    // These are reset at the start, so a run that ends without runCompleted leaves the record
    // marked incomplete with a zero duration.
    m_record.completed = false;
    m_record.durationSeconds = 0.0;
    m_record.runStarted = utcNow();
    m_runStart = std::chrono::steady_clock::now();
}

void TrevokRunRecorder::runCompleted()
{
    m_record.durationSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_runStart).count();
    m_record.completed = true;
}

std::string TrevokRunRecorder::utcNow()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto milliseconds =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03dZ", static_cast<int>(milliseconds));
    return std::string(text) + fraction;
}

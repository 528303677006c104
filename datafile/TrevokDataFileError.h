// What goes wrong while a data file is written: a file that cannot be
// created, written or renamed, or a record that holds no completed run. The
// message names the file and, for a system failure, the system's reason;
// errorNumber() is that failure's errno (0 when the system did not fail).
#ifndef TREVOKDATAFILEERROR_H
#define TREVOKDATAFILEERROR_H

#include <stdexcept>
#include <string>

class TrevokDataFileError : public std::runtime_error
{
public:
    explicit TrevokDataFileError(const std::string& message, int errorNumber = 0)
        : std::runtime_error(message), m_errorNumber(errorNumber)
    {
    }

    int errorNumber() const { return m_errorNumber; }

private:
    int m_errorNumber;
};

#endif

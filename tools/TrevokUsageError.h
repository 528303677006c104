// A mistake in the command line, or an output file the command cannot
// write: the command prints "trevok COMMAND: MESSAGE" and exits with 2.
#ifndef TREVOKUSAGEERROR_H
#define TREVOKUSAGEERROR_H

#include <string>
#include <utility>

class TrevokUsageError
{
public:
    explicit TrevokUsageError(std::string message) : m_message(std::move(message)) {}
    const std::string& message() const { return m_message; }

private:
    std::string m_message;
};

#endif

/*
 * Holds an error code, a description, a source file name and a line for the facade's exception.
 * what() exposes the description's own buffer, while each getter returns its field by value.
 */
#include "TrevokLibDocument.h"

#include <utility>

// A default exception carries NoError, an empty description and file name, and line -1.
TrevokLibException::TrevokLibException()
    : m_code(NoError), m_lineNumber(-1)
{
}

TrevokLibException::TrevokLibException(ErrorCode code, std::string description, std::string fileName,
                                       int lineNumber)
    : m_code(code), m_description(std::move(description)), m_fileName(std::move(fileName)),
      m_lineNumber(lineNumber)
{
}

TrevokLibException::TrevokLibException(const TrevokLibException& other) = default;

// The base part, code and line are copied every time. The strings are copied only from another
// object, so self-assignment leaves them, and the buffer that what() returned, untouched.
TrevokLibException& TrevokLibException::operator=(const TrevokLibException& other)
{
    std::exception::operator=(other);
    m_code = other.m_code;
    m_lineNumber = other.m_lineNumber;
    if (this != &other) {
        m_description = other.m_description;
        m_fileName = other.m_fileName;
    }
    return *this;
}

TrevokLibException::~TrevokLibException() = default;

// The description's own buffer: valid while the exception lives and is not assigned to.
const char* TrevokLibException::what() const noexcept
{
    return m_description.c_str();
}

TrevokLibException::ErrorCode TrevokLibException::getErrorCode() const
{
    return m_code;
}

std::string TrevokLibException::getDescription() const
{
    return m_description;
}

std::string TrevokLibException::getFileName() const
{
    return m_fileName;
}

int TrevokLibException::getLineNumber() const
{
    return m_lineNumber;
}

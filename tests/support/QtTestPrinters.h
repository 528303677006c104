// Lets GoogleTest print Qt values readably in failure messages.
#ifndef QTTESTPRINTERS_H
#define QTTESTPRINTERS_H

#include <QByteArray>
#include <QString>

#include <ostream>

inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QByteArray& bytes, std::ostream* out)
{
    *out << bytes.size() << " bytes [" << bytes.left(64).toHex(' ').toStdString()
         << (bytes.size() > 64 ? " ..." : "") << "]";
}

#endif

// Byte helpers for the camera tests: expected bytes are written as hex text
// ("00 01 0A"); spaces are ignored.
#ifndef CAMERATESTBYTES_H
#define CAMERATESTBYTES_H

#include <QByteArray>
#include <QString>

#include <ostream>

inline QByteArray hexBytes(const char* text)
{
    return QByteArray::fromHex(QByteArray(text));
}

inline std::string hexText(const QByteArray& bytes)
{
    return bytes.toHex(' ').toUpper().toStdString();
}

#endif

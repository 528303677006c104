// The bootloader's short information answer (kind 10): the length of its
// information page and a flag. Two forms, big-endian:
//   PP PP          page size, flag false
//   FF PP PP FF'   page size, flag = bit 0 of the last byte
#ifndef BOOTLOADERINFO_H
#define BOOTLOADERINFO_H

#include <QByteArray>

class BootloaderInfo
{
public:
    // False, and the record unchanged, for any other length or a 4-byte
    // answer that does not start with FF.
    bool decode(const QByteArray& answer);

    int pageSize() const { return m_pageSize; }
    bool flag() const { return m_flag; }

private:
    int m_pageSize = 0;
    bool m_flag = false;
};

#endif

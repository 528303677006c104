// The device information page that the bootloader keeps: identity texts, the
// firmware version and a few numbers, big-endian. Layout:
//   0   3   magic 35 72 D1
//   3   1   page version, 1 or 2
//   4   40  description (Latin-1, zero-terminated)
//   44  16  serial number (Latin-1, zero-terminated)
//   60  2*8 numbers 1-8; 64 and 66 are the firmware major and minor version;
//           number 8 exists in version 2 only
//   76      version 2: entries, each 01 + 16-byte text + four 16-bit numbers,
//           up to the first byte that is not 01
#ifndef BOOTLOADERDEVICEINFO_H
#define BOOTLOADERDEVICEINFO_H

#include "USBFirmwareVersion.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <array>

class BootloaderDeviceInfo
{
public:
    struct Entry
    {
        QString text;
        std::array<int, 4> numbers{};
    };

    static BootloaderDeviceInfo decode(const QByteArray& page);

    bool isValid() const { return m_valid; }
    int pageVersion() const { return m_pageVersion; }
    const QString& description() const { return m_description; }
    const QString& serialNumber() const { return m_serialNumber; }
    // Number 1 to 8 (3 and 4 are the firmware version); 0 for other indexes.
    int number(int index) const;
    USBFirmwareVersion firmwareVersion() const { return USBFirmwareVersion{number(3), number(4)}; }
    const QList<Entry>& entries() const { return m_entries; }

    static constexpr int MinimumPageSize = 100;

private:
    bool m_valid = false;
    int m_pageVersion = 0;
    QString m_description;
    QString m_serialNumber;
    std::array<int, 8> m_numbers{};
    QList<Entry> m_entries;
};

#endif

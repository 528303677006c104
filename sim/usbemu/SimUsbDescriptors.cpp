/*
 * Builds the byte images a chip of each type shows on the USB. The product ID, release number,
 * speed, packet size and interface count are chosen per chip type, and the device, configuration
 * and string descriptors are assembled from them with multi-byte fields in little-endian order.
 * Any chip type other than the three named ones gets the single-interface, full-speed values. The
 * configuration descriptor is built body first, so its total length can be written into the
 * nine-byte header placed in front of it.
 */
#include "SimUsbDescriptors.h"

#include "USBIFtdiBackend.h"

namespace {

// Appends the low byte, then the high byte, the order every multi-byte descriptor field uses:
// 0x0403 becomes 0x03, 0x04.
void appendWord(QByteArray& bytes, int value)
{
    bytes.append(static_cast<char>(value & 0xFF));
    bytes.append(static_cast<char>((value >> 8) & 0xFF));
}

} // namespace

std::uint16_t SimUsbDescriptors::productId(int chipType)
{
    switch (chipType) {
    case USBIFtdiBackend::ChipFT2232H:
        return 0x6010;
    case USBIFtdiBackend::ChipFT232H:
        return 0x6014;
    case USBIFtdiBackend::ChipXSeries:
        return 0x6015;
    default:
        return 0x6001;
    }
}

std::uint16_t SimUsbDescriptors::releaseNumber(int chipType)
{
    switch (chipType) {
    case USBIFtdiBackend::ChipFT2232H:
        return 0x0700;
    case USBIFtdiBackend::ChipFT232H:
        return 0x0900;
    case USBIFtdiBackend::ChipXSeries:
        return 0x1000;
    default:
        return 0x0600;
    }
}

bool SimUsbDescriptors::highSpeed(int chipType)
{
    return chipType == USBIFtdiBackend::ChipFT2232H || chipType == USBIFtdiBackend::ChipFT232H;
}

int SimUsbDescriptors::maxPacketSize(int chipType)
{
    return highSpeed(chipType) ? 512 : 64;
}

int SimUsbDescriptors::interfaceCount(int chipType)
{
    return chipType == USBIFtdiBackend::ChipFT2232H ? 2 : 1;
}

QByteArray SimUsbDescriptors::deviceDescriptor(int chipType)
{
    QByteArray bytes;
    // Length 18 and descriptor type 1. The string indices written below come from the enum, so
    // they match the string indices that controlRequest answers.
    bytes.append(char(18)).append(char(0x01));
    appendWord(bytes, 0x0200); // USB 2.0
    bytes.append(char(0x00)).append(char(0x00)).append(char(0x00)); // class in the interfaces
    bytes.append(char(chipType == USBIFtdiBackend::ChipFT232R ? 8 : 64)); // control endpoint packet size
    appendWord(bytes, VendorId);
    appendWord(bytes, productId(chipType));
    appendWord(bytes, releaseNumber(chipType));
    bytes.append(char(ManufacturerString)).append(char(ProductString)).append(char(SerialString));
    bytes.append(char(1)); // one configuration
    return bytes;
}

QByteArray SimUsbDescriptors::configurationDescriptor(int chipType)
{
    const int interfaces = interfaceCount(chipType);
    const int packet = maxPacketSize(chipType);
    QByteArray body;
    for (int i = 0; i < interfaces; ++i) {
        // For each interface: a 9-byte interface descriptor with two endpoints and vendor-specific
        // class, subclass and protocol, then two 7-byte bulk endpoint descriptors, 23 bytes in
        // all.
        body.append(char(9)).append(char(0x04)).append(char(i)).append(char(0)).append(char(2));
        body.append(char(0xFF)).append(char(0xFF)).append(char(0xFF)).append(char(ProductString));
        // Interface A: IN 0x81, OUT 0x02; interface B: IN 0x83, OUT 0x04.
        body.append(char(7)).append(char(0x05)).append(char(0x81 + 2 * i)).append(char(0x02));
        appendWord(body, packet);
        body.append(char(0));
        body.append(char(7)).append(char(0x05)).append(char(0x02 + 2 * i)).append(char(0x02));
        appendWord(body, packet);
        body.append(char(0));
    }
    QByteArray bytes;
    bytes.append(char(9)).append(char(0x02));
    // The total length counts the header too: one interface gives 9 + 23 = 32 bytes, two give 9 +
    // 46 = 55.
    appendWord(bytes, 9 + body.size());
    bytes.append(char(interfaces)).append(char(1)).append(char(0));
    bytes.append(char(0x80)).append(char(45)); // bus powered, 90 mA
    return bytes + body;
}

QByteArray SimUsbDescriptors::languageDescriptor()
{
    QByteArray bytes;
    bytes.append(char(4)).append(char(0x03));
    appendWord(bytes, 0x0409);
    return bytes;
}

QByteArray SimUsbDescriptors::stringDescriptor(const QString& text)
{
    // The descriptor length is a single byte, and 2 + 2 × 126 = 254 keeps it below 256. Each QChar
    // is written as one UTF-16 unit.
    const QString kept = text.left(126);
    QByteArray bytes;
    bytes.append(char(2 + 2 * kept.size())).append(char(0x03));
    for (const QChar character : kept)
        appendWord(bytes, character.unicode());
    return bytes;
}

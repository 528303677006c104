#include "SimUsbEeprom.h"

#include "SimUsbDescriptors.h"
#include "USBIFtdiBackend.h"

namespace {

// Where the string area starts in each image.
int stringAreaOf(int chipType)
{
    switch (chipType) {
    case USBIFtdiBackend::ChipFT232R:
        return 0x18;
    case USBIFtdiBackend::ChipXSeries:
        return 0xA0;
    default:
        return 0x9A;
    }
}

} // namespace

SimUsbEeprom::SimUsbEeprom(int chipType, const QString& manufacturer, const QString& product,
                           const QString& serialNumber)
    : m_image(chipType == USBIFtdiBackend::ChipFT232R ? 0x80 : 0x100, '\0')
{
    auto put = [&](int offset, int value) {
        m_image[offset] = static_cast<char>(value & 0xFF);
        m_image[offset + 1] = static_cast<char>((value >> 8) & 0xFF);
    };
    // The FT232R keeps a 64-byte endpoint flag in the first word.
    if (chipType == USBIFtdiBackend::ChipFT232R)
        m_image[0x01] = static_cast<char>(0x40);
    put(0x02, SimUsbDescriptors::VendorId);
    put(0x04, SimUsbDescriptors::productId(chipType));
    put(0x06, SimUsbDescriptors::releaseNumber(chipType));
    m_image[0x08] = static_cast<char>(0x80); // bus powered
    m_image[0x09] = static_cast<char>(45);   // 90 mA
    m_image[0x0A] = static_cast<char>(0x08); // serial number in use
    put(0x0C, 0x0200);

    // The strings share what is left before the checksum word; each keeps
    // its descriptor whole, the product is shortened first.
    int position = stringAreaOf(chipType);
    const int room = m_image.size() - 2 - position;
    const int fixedBytes = 2 + 2 * manufacturer.size() + 2 + 2 * serialNumber.size();
    const int productChars = qMax(0, qMin(product.size(), (room - fixedBytes - 2) / 2));
    putString(0x0E, &position, manufacturer);
    putString(0x10, &position, product.left(productChars));
    putString(0x12, &position, serialNumber);
    putChecksum(chipType);
}

void SimUsbEeprom::putString(int pointerByte, int* position, const QString& text)
{
    const QByteArray descriptor = SimUsbDescriptors::stringDescriptor(text);
    const int length = qMin(descriptor.size(), m_image.size() - 2 - *position);
    if (length < 2)
        return;
    // The pointer carries the 0x80 the vendor tool sets; readers mask it with the size.
    m_image[pointerByte] = static_cast<char>(*position | 0x80);
    m_image[pointerByte + 1] = static_cast<char>(length);
    m_image.replace(*position, length, descriptor.left(length));
    *position += length;
}

void SimUsbEeprom::putChecksum(int chipType)
{
    const int words = m_image.size() / 2;
    std::uint16_t checksum = 0xAAAA;
    for (int i = 0; i < words - 1; ++i) {
        if (chipType == USBIFtdiBackend::ChipXSeries && i == 0x12)
            i = 0x40;
        checksum ^= word(i);
        checksum = static_cast<std::uint16_t>((checksum << 1) | (checksum >> 15));
    }
    m_image[2 * (words - 1)] = static_cast<char>(checksum & 0xFF);
    m_image[2 * (words - 1) + 1] = static_cast<char>(checksum >> 8);
}

std::uint16_t SimUsbEeprom::word(int address) const
{
    const int words = m_image.size() / 2;
    const int at = ((address % words) + words) % words;
    return static_cast<std::uint16_t>(static_cast<unsigned char>(m_image[2 * at])
                                      | static_cast<unsigned char>(m_image[2 * at + 1]) << 8);
}

/*
 * Reads the page size and flag from the info answer's 2-byte or 4-byte form.
 */
#include "BootloaderInfo.h"

bool BootloaderInfo::decode(const QByteArray& answer)
{
    const auto byte = [&answer](int index) { return static_cast<unsigned char>(answer.at(index)); };
    if (answer.size() == 2) {
        // A leading FF is also taken as part of the size here: the answer FF 00 gives page size
        // 65280.
        m_pageSize = byte(0) * 256 + byte(1);
        m_flag = false;
        return true;
    }
    if (answer.size() == 4 && byte(0) == 0xFF) {
        // For example, FF 01 00 03 gives page size 256 and flag true.
        m_pageSize = byte(1) * 256 + byte(2);
        m_flag = (byte(3) & 1) != 0;
        return true;
    }
    return false;
}

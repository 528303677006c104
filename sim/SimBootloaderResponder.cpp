/*
 * Simulates the bootloader answers an instrument gives: a short information answer, an information
 * page built from the stored text and numbers, and the raw unlock and reset commands. Each setter
 * and reader takes m_mutex, so tests may reshape the answers while another thread reads them.
 * infoAnswer and pageAnswer are what the host sees, and an answer set by the test replaces the
 * built one. pageAnswer builds the page, then spoils it if a fault is set and appends the end
 * bytes. unlock and reset keep the lock state and count each attempt.
 */
#include "SimBootloaderResponder.h"

#include <QList>

namespace {

// Writes the low 16 bits high byte first, e.g. 0x0102 gives 01 02; the caller keeps offset + 1
// inside the page.
void putBigEndian16(QByteArray& page, int offset, int value)
{
    page[offset] = char((value >> 8) & 0xFF);
    page[offset + 1] = char(value & 0xFF);
}

// Copies at most size bytes: longer text is cut, and shorter text leaves the rest of the field as
// it was, which is zero in a freshly built page.
void putText(QByteArray& page, int offset, int size, const QByteArray& text)
{
    for (int i = 0; i < size && i < text.size(); ++i)
        page[offset + i] = text.at(i);
}

} // namespace

const char SimBootloaderResponder::UnlockText[] = "5c1f0e2a-7b3d-4a9e-9f62-d08b3c47e1a5";

// Major and minor land in page numbers 3 and 4 (indices 2 and 3), the same slots that
// setFirmwareVersion and setNumber write.
SimBootloaderResponder::SimBootloaderResponder(const QString& serialNumber, const QString& description,
                                               int firmwareMajor, int firmwareMinor)
    : m_serialNumber(serialNumber), m_description(description)
{
    m_numbers[2] = firmwareMajor;
    m_numbers[3] = firmwareMinor;
}

void SimBootloaderResponder::setLongInfoForm(bool longForm, bool flag)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_longForm = longForm;
    m_flag = flag;
}

void SimBootloaderResponder::setPageVersion(int version)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pageVersion = version;
}

void SimBootloaderResponder::setPageSize(int bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pageSize = bytes;
}

void SimBootloaderResponder::setFirmwareVersion(int major, int minor)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_numbers[2] = major;
    m_numbers[3] = minor;
}

void SimBootloaderResponder::setSerialNumber(const QString& text)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_serialNumber = text;
}

void SimBootloaderResponder::setNumber(int index, int value)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The index is 1-based; values outside 1..8 are ignored without notice.
    if (index >= 1 && index <= 8)
        m_numbers[static_cast<size_t>(index - 1)] = value;
}

void SimBootloaderResponder::addEntry(const Entry& entry)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.append(entry);
}

void SimBootloaderResponder::setPageEnd(unsigned char first, unsigned char second)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_end[0] = first;
    m_end[1] = second;
}

void SimBootloaderResponder::setPage(const QByteArray& page)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ownPage = page;
}

void SimBootloaderResponder::setInfoAnswer(const QByteArray& answer)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ownInfoAnswer = answer;
}

void SimBootloaderResponder::setPageFault(PageFault fault)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pageFault = fault;
}

QByteArray SimBootloaderResponder::infoAnswer() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A test's own answer wins over the long form and the page size alike.
    if (!m_ownInfoAnswer.isEmpty())
        return m_ownInfoAnswer;
    QByteArray answer;
    // E.g. page size 256 gives 01 00 in the short form, or FF 01 00 01 in the long form with the
    // flag set.
    if (m_longForm)
        answer.append(char(0xFF));
    answer.append(char((m_pageSize >> 8) & 0xFF));
    answer.append(char(m_pageSize & 0xFF));
    if (m_longForm)
        answer.append(char(m_flag ? 0x01 : 0x00));
    return answer;
}

QByteArray SimBootloaderResponder::buildPage() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    QByteArray page(m_pageSize, '\0');
    // The zero-filled page keeps its full size, but below 76 bytes the header and numbers would
    // not fit, so it stays all zero.
    if (m_pageSize < 76)
        return page;
    page[0] = char(0x35);
    page[1] = char(0x72);
    page[2] = char(0xD1);
    page[3] = char(m_pageVersion);
    putText(page, 4, 40, m_description.toLatin1());
    putText(page, 44, 16, m_serialNumber.toLatin1());
    // Version 2 fills offsets 60..75 with eight numbers; any other version writes seven (60..73)
    // and leaves 74..75 zero.
    const int numberCount = m_pageVersion == 2 ? 8 : 7;
    for (int i = 0; i < numberCount; ++i)
        putBigEndian16(page, 60 + 2 * i, m_numbers[static_cast<size_t>(i)]);
    if (m_pageVersion == 2) {
        int offset = 76;
        // Each entry takes 25 bytes: marker 01, 16 text bytes and four 16-bit numbers. Entries
        // that would pass the end are dropped: with 256 bytes, seven fit (the last ends at 251),
        // and an eighth would need 276.
        for (const Entry& entry : m_entries) {
            if (offset + 25 > m_pageSize)
                break;
            page[offset] = char(0x01);
            putText(page, offset + 1, 16, entry.text);
            for (int i = 0; i < 4; ++i)
                putBigEndian16(page, offset + 17 + 2 * i, entry.numbers[static_cast<size_t>(i)]);
            offset += 25;
        }
    }
    return page;
}

QByteArray SimBootloaderResponder::pageAnswer() const
{
    // buildPage locks m_mutex itself and std::mutex is not recursive, so it must run before the
    // lock here; the built page is discarded if an own page is set.
    QByteArray answer = buildPage();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_ownPage.isEmpty())
        answer = m_ownPage;
    if (m_pageFault == PageFault::NoMagic) {
        // Zeroes up to three leading bytes, also of a test's own page, so a shorter page is zeroed
        // only as far as it reaches.
        for (int i = 0; i < 3 && i < answer.size(); ++i)
            answer[i] = '\0';
    }
    const bool badEnd = m_pageFault == PageFault::BadEnd;
    // The answer is always the page plus two end bytes, so its length stays correct whichever
    // fault is chosen.
    answer.append(char(m_end[0]));
    // FF FE where FF FF belongs: the right length, but not an intact page.
    answer.append(char(badEnd ? m_end[1] ^ 0x01 : m_end[1]));
    return answer;
}

void SimBootloaderResponder::unlock(const QByteArray& text)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A wrong text only counts a failure and leaves an earlier unlock in place.
    if (text == QByteArray(UnlockText))
        m_unlocked = true;
    else
        ++m_failedUnlocks;
}

bool SimBootloaderResponder::reset()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Every reset relocks and is counted, and it adds to the unlocked count only when it found the
    // device unlocked.
    const bool wasUnlocked = m_unlocked;
    ++m_resets;
    if (wasUnlocked)
        ++m_unlockedResets;
    m_unlocked = false;
    return wasUnlocked;
}

bool SimBootloaderResponder::isUnlocked() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_unlocked;
}

int SimBootloaderResponder::resetCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_resets;
}

int SimBootloaderResponder::unlockedResetCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_unlockedResets;
}

int SimBootloaderResponder::failedUnlockCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_failedUnlocks;
}

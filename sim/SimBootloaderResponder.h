// The bootloader side that every virtual instrument shares. It answers
//   command 20 (information): 2 bytes "page size" (big-endian), or the 4-byte
//              form FF, page size, flag byte;
//   command 21 (select the information page): an empty answer;
//   command 18 (read a page): the information page and the end bytes FF FF;
// and it takes the raw unlock (06 + the 36-character unlock text) and reset
// (02) bytes. The page is built from the instrument's serial number,
// description and firmware version (version 1 or 2 layout, big-endian).
//
// Tests shape its answers: the 4-byte form, page version, page size, a page
// whose end bytes or magic are wrong, or a page of their own.
#ifndef SIMBOOTLOADERRESPONDER_H
#define SIMBOOTLOADERRESPONDER_H

#include <QByteArray>
#include <QList>
#include <QString>

#include <array>
#include <mutex>

class SimBootloaderResponder
{
public:
    // What is wrong with the information page: nothing, its end bytes (not
    // FF FF), or its magic bytes (zeroed).
    enum class PageFault { None, BadEnd, NoMagic };

    struct Entry
    {
        QByteArray text; // up to 16 bytes
        std::array<int, 4> numbers{};
    };

    SimBootloaderResponder(const QString& serialNumber, const QString& description, int firmwareMajor,
                           int firmwareMinor);

    // The information answer: the 2-byte form (default) or the 4-byte form with its flag.
    void setLongInfoForm(bool longForm, bool flag = false);
    void setPageVersion(int version);
    void setPageSize(int bytes);
    void setFirmwareVersion(int major, int minor);
    void setSerialNumber(const QString& text);
    // Numbers 1-8 of the page (3 and 4 are the firmware version).
    void setNumber(int index, int value);
    void addEntry(const Entry& entry);
    // The two bytes after the page (FF FF when intact).
    void setPageEnd(unsigned char first, unsigned char second);
    // A page of the test's own, sent instead of the built one (page size unchanged).
    void setPage(const QByteArray& page);
    // The information answer sent as it is, e.g. a malformed one.
    void setInfoAnswer(const QByteArray& answer);
    // Spoils every page answer from now on (None: intact again).
    void setPageFault(PageFault fault);

    QByteArray infoAnswer() const;
    QByteArray pageAnswer() const;
    QByteArray buildPage() const;

    // Raw commands; reset returns whether the device was unlocked.
    void unlock(const QByteArray& text);
    bool reset();
    bool isUnlocked() const;
    int resetCount() const;
    int unlockedResetCount() const;
    int failedUnlockCount() const;

    static const char UnlockText[];

private:
    mutable std::mutex m_mutex;
    QString m_serialNumber;
    QString m_description;
    std::array<int, 8> m_numbers{};
    int m_pageVersion = 2;
    int m_pageSize = 256;
    bool m_longForm = false;
    bool m_flag = false;
    unsigned char m_end[2] = {0xFF, 0xFF};
    QByteArray m_ownPage;
    QByteArray m_ownInfoAnswer;
    PageFault m_pageFault = PageFault::None;
    QList<Entry> m_entries;
    bool m_unlocked = false;
    int m_resets = 0;
    int m_unlockedResets = 0;
    int m_failedUnlocks = 0;
};

#endif

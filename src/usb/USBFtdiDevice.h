// A USBDevice built from the FTDI device list (see USBDriver::listDevices).
#ifndef USBFTDIDEVICE_H
#define USBFTDIDEVICE_H

#include "USBDevice.h"

#include <mutex>

class USBFtdiBufferedSocket;

class USBFtdiDevice : public USBDevice
{
public:
    // `blockSocket`: the data interface of an FT2232H, when it is one of `sockets`.
    USBFtdiDevice(std::uint32_t usbId, const QString& serialNumber, const QString& description,
                  const SocketList& sockets, std::shared_ptr<USBFtdiBufferedSocket> blockSocket = nullptr,
                  const Listing& listing = Listing());
    USBFtdiDevice(const USBFtdiDevice& other);
    USBFtdiDevice& operator=(const USBFtdiDevice&) = delete;

    std::uint32_t usbId() const override { return m_usbId; }
    QString serialNumber() const override { return m_serialNumber; }
    QString description() const override { return m_description; }
    Listing listing() const override { return m_listing; }
    USBFirmwareVersion firmwareVersion() const override;
    void setFirmwareVersion(const USBFirmwareVersion& version) override;

    void resetPorts() override;
    void purge() override;
    void purgeData() override;
    void close() override;
    SocketList sockets() const override { return m_sockets; }
    std::shared_ptr<USBISocket> socket(int index) const override;
    std::shared_ptr<USBISocket> commandSocket() const override;
    SocketList dataSockets() const override;
    void applyTimeouts() override;
    bool readsInBlocks(int index) const override;
    bool setBlockSize(int index, int bytes) override;
    USBResult programEeprom(const QString& description, const QString& serialNumber, std::uint32_t usbId) override;

    // A new device with the same fields, sharing the same socket objects.
    std::shared_ptr<USBFtdiDevice> clone() const;

private:
    const std::uint32_t m_usbId;
    const QString m_serialNumber;
    const QString m_description;
    const SocketList m_sockets;
    const std::shared_ptr<USBFtdiBufferedSocket> m_blockSocket;
    const Listing m_listing;
    mutable std::mutex m_mutex; // guards the firmware version, read by protocol threads
    USBFirmwareVersion m_firmwareVersion;
};

#endif

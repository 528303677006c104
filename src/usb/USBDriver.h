// Keeps the one open USB device of an instrument and the protocols that run
// over its sockets (protocol i serves socket i), and forwards requests to
// them. Each instrument owns one; discovery and bus-wide operations make
// temporary ones. Used from one thread at a time.
#ifndef USBDRIVER_H
#define USBDRIVER_H

#include "USBDevice.h"
#include "USBICommRequest.h"
#include "USBIProtocol.h"
#include "USBResult.h"

#include <QList>

#include <memory>

class QObject;
class USBIFtdiBackend;

class USBDriver
{
public:
    using DeviceList = QList<std::shared_ptr<USBDevice>>;

    // One empty protocol entry, or entry 0 for `protocol`.
    explicit USBDriver(std::shared_ptr<USBIProtocol> protocol = nullptr);
    ~USBDriver();
    USBDriver(const USBDriver&) = delete;
    USBDriver& operator=(const USBDriver&) = delete;

    // The attached devices, one per chip; with `onlyOwn`, only those whose
    // serial number starts with "KW". Lists through the current backend.
    static DeviceList listDevices(bool onlyOwn);
    static DeviceList listDevices(const std::shared_ptr<USBIFtdiBackend>& backend, bool onlyOwn);
    // Asks the backend to re-enumerate the bus.
    static USBResult rescan();

    void setProtocol(std::shared_ptr<USBIProtocol> protocol, int socketIndex);
    int protocolCount() const;
    std::shared_ptr<USBIProtocol> protocol(int socketIndex) const;
    void setDirectPacketHandler(USBIProtocol::IDirectPacketHandler* handler, int socketIndex);

    USBResult open(const std::shared_ptr<USBDevice>& device, int baudRate);
    void close();
    std::shared_ptr<USBDevice> device() const;
    void purge();
    void purgeData();

    USBResult sendRequest(const std::shared_ptr<USBICommRequest>& request, int socketIndex = 0);
    USBResult postRequest(const std::shared_ptr<USBICommRequest>& request, QObject* receiver, int socketIndex = 0);

    void start();
    // Stops the data protocols; protocol 0, the command channel, keeps running.
    void stop();
    bool isIdle() const;
    void waitUntilIdle();

private:
    bool checkIndex(int socketIndex) const;

    std::shared_ptr<USBDevice> m_device;
    QList<std::shared_ptr<USBIProtocol>> m_protocols;
};

#endif

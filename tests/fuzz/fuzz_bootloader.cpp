// The bootloader's answers as the device-information read takes them: the
// short information answer (as a packet payload, and raw from the socket),
// the status byte, the information page request's length and end checks,
// the device information page, and the serial number that the page reports,
// which the camera and the photodiode unit compare with the script's.
//
// Input: a status byte, the information answer (a length byte, then the
// bytes), then the page answer. The page answer is judged as the protocol
// and the request judge it, and the page decoder also gets the bytes
// whatever their length, as any page reaches it.
#include "BootloaderCommRequest.h"
#include "BootloaderDeviceInfo.h"
#include "BootloaderInfo.h"
#include "FuzzInput.h"
#include "FuzzSocket.h"
#include "USBSerialNumber.h"

#include <cstdlib>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

void decodePage(const QByteArray& page)
{
    const BootloaderDeviceInfo info = BootloaderDeviceInfo::decode(page);
    if (!info.isValid())
        return;
    check(page.size() >= BootloaderDeviceInfo::MinimumPageSize);
    check(info.pageVersion() == 1 || info.pageVersion() == 2);
    info.firmwareVersion();
    for (int index = 0; index <= 9; ++index)
        info.number(index);
    const USBSerialNumber reported = USBSerialNumber::parse(info.serialNumber());
    if (reported.isValid()) {
        check(USBSerialNumber::parse(reported.toText()).isValid());
        reported.numericId();
        reported.prefixText();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput input(data, size);
    const unsigned char status = input.byte();
    const QByteArray infoAnswer = input.chunk();
    const QByteArray pageAnswer = input.rest();

    BootloaderCommRequest(BootloaderCommRequest::ReadInfo).checkStatus(status);

    // The information answer as a packet payload...
    BootloaderCommRequest infoRequest(BootloaderCommRequest::ReadInfo);
    check(infoRequest.checksResponse());
    check(infoRequest.checkResponse(infoAnswer).isOk());
    BootloaderInfo info;
    const bool decoded = info.decode(infoRequest.receivedData());
    check(decoded == (infoAnswer.size() == 2 || (infoAnswer.size() == 4 && infoAnswer.at(0) == '\xFF')));

    // ... and read raw from the socket.
    BootloaderCommRequest rawRequest(BootloaderCommRequest::ReadInfo);
    const auto socket = std::make_shared<FuzzSocket>(QByteArray(), QByteArray());
    socket->write(infoAnswer);
    if (rawRequest.readRawResponse(socket).isOk()) {
        BootloaderInfo rawInfo;
        rawInfo.decode(rawRequest.receivedData());
    }

    decodePage(pageAnswer);
    if (!decoded)
        return 0;

    // The page request as the protocol completes it: the length first.
    BootloaderCommRequest pageRequest(BootloaderCommRequest::ReadPage, info.pageSize());
    if (pageAnswer.size() != pageRequest.expectedLength())
        return 0;
    pageRequest.setReceivedData(pageAnswer);
    const QByteArray page = pageRequest.receivedData();
    check(info.pageSize() == 0 || page.size() == info.pageSize());
    if (pageRequest.pageIntact())
        decodePage(page);
    return 0;
}

// What a user meets when a device is busy, refused, detached by the kernel's
// serial driver, or gone: clear statuses, and every handle released; and
// what the instrument listing shows of a refused device.
#include "SimBench.h"
#include "SimBenchFile.h"
#include "TrevokLibDocument.h"
#include "USBFtdiBackendRegistry.h"
#include "UsbEmulationFixture.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QString>

#include <future>

namespace {

// The calling thread without the capabilities that override file
// permissions, as a user process has them; restored when it goes.
class WithoutFilePermissionOverride
{
public:
    WithoutFilePermissionOverride()
    {
        m_header.version = _LINUX_CAPABILITY_VERSION_3;
        m_header.pid = 0;
        m_saved = syscall(SYS_capget, &m_header, m_data) == 0;
        if (!m_saved)
            return;
        __user_cap_data_struct reduced[2] = {m_data[0], m_data[1]};
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        syscall(SYS_capset, &m_header, reduced);
    }
    ~WithoutFilePermissionOverride()
    {
        if (m_saved)
            syscall(SYS_capset, &m_header, m_data);
    }

private:
    __user_cap_header_struct m_header{};
    __user_cap_data_struct m_data[2]{};
    bool m_saved = false;
};

class UsbEmulationFaultsTest : public UsbEmulationFixture
{
};

TEST_F(UsbEmulationFaultsTest, AnInterfaceHeldElsewhereIsListedAsOpenAndRefused)
{
    auto camera = m_bus->addChip(USBIFtdiBackend::ChipFT2232H, QStringLiteral("KWBP018010001"));
    auto held = m_bus->addChip(USBIFtdiBackend::ChipFT232R, QStringLiteral("KWAP006010002"));
    held->setHeldByOtherProcess(true);
    startEmulation();

    // Another program (another libusb context, file and claim) holds interface B.
    USBLibFtdiBackend other;
    const Handle otherHandle = openSerial("KWBP018010001B", &other);
    ASSERT_NE(0u, otherHandle);

    const std::vector<USBIFtdiBackend::NodeInfo> nodes = list();
    ASSERT_EQ(3u, nodes.size());
    for (size_t i = 0; i < nodes.size(); ++i) {
        const std::string serial(nodes[i].serialNumber);
        const bool busy = serial == "KWBP018010001B" || serial == "KWAP006010002";
        EXPECT_EQ(busy ? 1u : 0u, nodes[i].flags & 1u) << serial;
        Handle handle = 0;
        EXPECT_EQ(busy ? USBIFtdiBackend::DeviceNotOpened : USBIFtdiBackend::Ok,
                  m_backend->open(static_cast<int>(i), &handle))
            << serial;
        if (handle)
            m_backend->close(handle);
    }
    EXPECT_EQ(0, m_backend->openHandleCount());

    // Once the other program lets go, the interface opens.
    ASSERT_EQ(USBIFtdiBackend::Ok, other.close(otherHandle));
    EXPECT_NE(0u, openSerial("KWBP018010001B"));
}

TEST_F(UsbEmulationFaultsTest, AProgramThatEndsWithoutReleasingLeavesTheInterfaceFree)
{
    auto chip = m_bus->addChip(USBIFtdiBackend::ChipFT232H, QStringLiteral("KWBP012010001"));
    startEmulation();
    // As a program that dies holding the interface: the file closes, nothing is released.
    const QByteArray node = m_testbed->deviceNode(chip).toLatin1();
    const int fd = ::open(node.constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    unsigned interfaceIndex = 0;
    ASSERT_EQ(0, ::ioctl(fd, USBDEVFS_CLAIMINTERFACE, &interfaceIndex));
    EXPECT_TRUE(chip->isOpen(0));
    Handle refused = 0;
    ASSERT_EQ(1u, list().size());
    EXPECT_EQ(USBIFtdiBackend::DeviceNotOpened, m_backend->open(0, &refused));
    ::close(fd);
    ASSERT_TRUE(m_testbed->waitUntilPortsClosed(chip, std::chrono::seconds(5)));
    EXPECT_NE(0u, openSerial("KWBP012010001"));
}

TEST_F(UsbEmulationFaultsTest, UnplugDuringUseEndsEveryCallWithAnIoErrorAndReleasesTheChip)
{
    auto chip = m_bus->addChip(USBIFtdiBackend::ChipFT2232H, QStringLiteral("KWBP018010001"));
    startEmulation();
    const Handle data = openSerial("KWBP018010001A");
    const Handle commands = openSerial("KWBP018010001B");
    ASSERT_EQ(2, m_bus->openHandleCount());
    ASSERT_EQ(USBIFtdiBackend::Ok, m_backend->setTimeouts(data, 0, 0));

    // A read without a time-out is waiting when the chip goes.
    auto reading = std::async(std::launch::async, [&] {
        char buffer[16];
        unsigned arrived = 0;
        return m_backend->read(data, buffer, sizeof(buffer), &arrived);
    });
    chip->unplug();
    EXPECT_EQ(USBIFtdiBackend::IoError, reading.get());

    unsigned count = 0;
    char byte = 1;
    // The command interface learns it from its own transfers.
    EXPECT_EQ(USBIFtdiBackend::IoError, m_backend->write(commands, &byte, 1, &count));
    EXPECT_EQ(USBIFtdiBackend::IoError, m_backend->setLatencyTimer(commands, 2));
    EXPECT_EQ(USBIFtdiBackend::IoError, m_backend->getQueueStatus(data, &count));
    EXPECT_EQ(USBIFtdiBackend::Ok, m_backend->close(data));
    EXPECT_EQ(USBIFtdiBackend::Ok, m_backend->close(commands));
    EXPECT_EQ(0, m_backend->openHandleCount());
    EXPECT_EQ(0, m_bus->openHandleCount());
    EXPECT_FALSE(chip->isOpen(SimFtdiChip::PortA));
}

TEST_F(UsbEmulationFaultsTest, BytesThatArrivedBeforeAnUnplugAreStillRead)
{
    auto chip = m_bus->addChip(USBIFtdiBackend::ChipFT232H, QStringLiteral("KWBP012010001"));
    startEmulation();
    const Handle handle = openSerial("KWBP012010001");
    ASSERT_EQ(USBIFtdiBackend::Ok, m_backend->setTimeouts(handle, 0, 0));
    QByteArray sent(700, '\0');
    for (int i = 0; i < sent.size(); ++i)
        sent[i] = static_cast<char>(i * 7);
    chip->sendToHost(0, sent);
    unsigned queued = 0;
    ASSERT_EQ(USBIFtdiBackend::Ok, m_backend->waitForData(handle, 700, 5000, &queued));
    ASSERT_EQ(700u, queued);

    chip->unplug();
    // The host learns it from its transfers; what it had received stays readable.
    char byte = 0;
    unsigned count = 0;
    auto failing = std::async(std::launch::async, [&] {
        char extra[701];
        unsigned arrived = 0;
        return m_backend->read(handle, extra, sizeof(extra), &arrived);
    });
    EXPECT_EQ(USBIFtdiBackend::IoError, failing.get());
    EXPECT_EQ(USBIFtdiBackend::Ok, m_backend->getQueueStatus(handle, &count));
    EXPECT_EQ(700u, count);
    QByteArray received(700, '\0');
    EXPECT_EQ(USBIFtdiBackend::Ok, m_backend->read(handle, received.data(), 700, &count));
    EXPECT_EQ(700u, count);
    EXPECT_EQ(sent, received);
    EXPECT_EQ(USBIFtdiBackend::IoError, m_backend->read(handle, &byte, 1, &count));
    EXPECT_EQ(USBIFtdiBackend::IoError, m_backend->getQueueStatus(handle, &count));
    EXPECT_EQ(USBIFtdiBackend::IoError, m_backend->write(handle, &byte, 1, &count));
    EXPECT_EQ(USBIFtdiBackend::Ok, m_backend->close(handle));
}

TEST_F(UsbEmulationFaultsTest, ADeviceThatWentSinceTheListingIsNotFound)
{
    auto chip = m_bus->addChip(USBIFtdiBackend::ChipFT232H, QStringLiteral("KWBP012010001"));
    startEmulation();
    ASSERT_EQ(1u, list().size());
    m_testbed->unplug(chip);
    Handle handle = 0;
    EXPECT_EQ(USBIFtdiBackend::DeviceNotFound, m_backend->open(0, &handle));
    EXPECT_EQ(0u, handle);
    EXPECT_TRUE(list().empty());
    EXPECT_EQ(0, m_backend->openHandleCount());
}

TEST_F(UsbEmulationFaultsTest, ADeviceTheUserMayNotOpenNamesTheUdevRules)
{
    auto chip = m_bus->addChip(USBIFtdiBackend::ChipFT232H, QStringLiteral("KWBP012010001"));
    startEmulation();
    ASSERT_TRUE(m_testbed->setAccessRestricted(chip, true));
    WithoutFilePermissionOverride userProcess;

    const std::vector<USBIFtdiBackend::NodeInfo> nodes = list();
    ASSERT_EQ(1u, nodes.size()) << "a device without permission is still listed";
    EXPECT_EQ(0u, nodes[0].flags & 1u);
    EXPECT_NE(std::string::npos, m_backend->unavailableReason().find("udev/60-trevok.rules"))
        << m_backend->unavailableReason();
    Handle handle = 0;
    EXPECT_EQ(USBIFtdiBackend::PermissionDenied, m_backend->open(0, &handle));
    EXPECT_EQ(0u, handle);
    const std::string reason = m_backend->unavailableReason();
    EXPECT_NE(std::string::npos, reason.find("udev/60-trevok.rules")) << reason;
    EXPECT_NE(std::string::npos, reason.find("001/002")) << reason;
    EXPECT_EQ(0, m_bus->openHandleCount());
}

TEST_F(UsbEmulationFaultsTest, TheKernelSerialDriverIsDetachedOnOpen)
{
    auto chip = m_bus->addChip(USBIFtdiBackend::ChipFT2232H, QStringLiteral("KWBP018010001"));
    startEmulation();
    m_testbed->setKernelDriverBound(chip, true);
    // Bound to the serial driver is not in use by a program.
    for (const USBIFtdiBackend::NodeInfo& node : list())
        EXPECT_EQ(0u, node.flags & 1u);
    const Handle handle = openSerial("KWBP018010001B");
    ASSERT_NE(0u, handle);
    EXPECT_EQ(1, m_testbed->kernelDriverDetachCount(chip));
    writeBytes(handle, "ok");
    EXPECT_EQ(QByteArray("ok"), chip->hostBytes(SimFtdiChip::PortB));
}

// Each interface of an FT2232H is a handle of its own, with a libusb context
// and a file of its own: a port reset through one takes the other's claim,
// as the kernel does for usbfs, and the serial driver binds it again.
TEST_F(UsbEmulationFaultsTest, APortResetOnOneInterfaceTakesTheOtherFromItsHandle)
{
    auto chip = m_bus->addChip(USBIFtdiBackend::ChipFT2232H, QStringLiteral("KWBP018010001"));
    startEmulation();
    m_testbed->setKernelDriverBound(chip, true);
    const Handle data = openSerial("KWBP018010001A");
    const Handle commands = openSerial("KWBP018010001B");
    ASSERT_NE(0u, data);
    ASSERT_NE(0u, commands);
    ASSERT_EQ(2, m_testbed->kernelDriverDetachCount(chip));
    ASSERT_EQ(USBIFtdiBackend::Ok, m_backend->setTimeouts(commands, 3000, 3000));
    // A read is waiting on the other interface.
    auto reading = std::async(std::launch::async, [&] {
        char byte = 0;
        unsigned arrived = 0;
        return m_backend->read(commands, &byte, 1, &arrived);
    });
    ASSERT_EQ(USBIFtdiBackend::Ok, m_backend->resetPort(data));
    EXPECT_NE(USBIFtdiBackend::Ok, reading.get()) << "the handle lost its interface and read on";
    EXPECT_FALSE(chip->isOpen(SimFtdiChip::PortB));
    // Back with the serial driver, the interface is in no program's use.
    const std::vector<USBIFtdiBackend::NodeInfo> nodes = list();
    ASSERT_EQ(2u, nodes.size());
    EXPECT_EQ("KWBP018010001B", std::string(nodes[1].serialNumber));
    EXPECT_EQ(0u, nodes[1].flags & 1u);
    // The handle that reset keeps its interface.
    writeBytes(data, "go");
    EXPECT_TRUE(chip->hostBytes(SimFtdiChip::PortA).endsWith("go"));
    // Opened again, the interface is detached from the driver once more.
    EXPECT_EQ(USBIFtdiBackend::Ok, m_backend->close(commands));
    const Handle again = openSerial("KWBP018010001B");
    ASSERT_NE(0u, again);
    EXPECT_EQ(3, m_testbed->kernelDriverDetachCount(chip));
    writeBytes(again, "ok");
    EXPECT_TRUE(chip->hostBytes(SimFtdiChip::PortB).endsWith("ok"));
}

} // namespace

namespace {

// trevok list on a machine without the udev rules for one instrument: it is
// listed, with the rules in its problem, and the others are read as usual.
TEST(UsbEmulationListingTest, AnInstrumentTheUserMayNotOpenIsListedWithTheUdevRules)
{
    SimBenchFile description;
    QString message;
    ASSERT_TRUE(SimBenchFile::read(QStringLiteral(TREVOK_SOURCE_DIR "/examples/bench/demo.json"), &description,
                                   &message))
        << message.toStdString();
    SimBench bench(description);
    SimUsbTestbed testbed(bench.bus());
    ASSERT_TRUE(testbed.isValid());
    USBFtdiBackendRegistry::install(std::make_shared<USBLibFtdiBackend>());
    ASSERT_TRUE(testbed.setAccessRestricted(bench.bus()->chips().front(), true));

    std::vector<TrevokLibDocument::Instrument> instruments;
    {
        WithoutFilePermissionOverride userProcess;
        instruments = TrevokLibDocument::listInstruments();
    }
    USBFtdiBackendRegistry::install(nullptr);
    ASSERT_EQ(3u, instruments.size());
    const TrevokLibDocument::Instrument& refused = instruments[0];
    EXPECT_EQ("KWBP012010001", refused.serialNumber);
    EXPECT_EQ(TrevokLibDocument::InstrumentCamera, refused.kind);
    EXPECT_FALSE(refused.inUse);
    EXPECT_FALSE(refused.firmwareKnown);
    EXPECT_NE(std::string::npos, refused.problem.find("No permission to open USB device")) << refused.problem;
    EXPECT_NE(std::string::npos, refused.problem.find("udev/60-trevok.rules")) << refused.problem;
    for (std::size_t index = 1; index < instruments.size(); ++index) {
        EXPECT_TRUE(instruments[index].firmwareKnown) << instruments[index].serialNumber;
        EXPECT_EQ("", instruments[index].problem);
    }
}

} // namespace

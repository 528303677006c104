/*
 * Tests of a calculation's scan dump file. setDumpFileName comes before start, and start writes a
 * header to the file under its ".tmp" name after removing older files at both names. Each counted
 * scan is appended during processScanSet. finish either renames the file to its final name or, for
 * a failed run, removes it. The fixture builds one calculation over two-pixel camera 1 inside a
 * temporary directory and drives it by hand, flagging PD channel 10 so that PD gating decides scan
 * by scan. The tests cover the byte layout, file size and the messages for failures to open, write
 * or rename.
 */
#include "FakeProcessingContext.h"

#include "TrevokDriverCameraCalculationNode.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

namespace {

using Gating = TrevokDriverCalculation::Gating;

// An empty array also stands for a file that could not be opened, so size checks on a missing file
// see 0.
QByteArray readAll(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// One calculation over camera 1 (two pixels) with a dump file, driven by hand.
class DumpFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_directory.isValid());
        m_name = m_directory.filePath(QStringLiteral("scans.dat"));
        m_context.cameras[1].pixelCount = 2;
    }

    // Replaces any earlier calculation and resets the single result set. keepScans is true, and
    // refresh and start are left to each test.
    void makeCalculation(const Gating& gating = Gating())
    {
        m_calculations.clear();
        m_calculations.emplace_back(std::make_shared<TrevokDriverCameraCalculationNode>(1), QStringLiteral("dump"),
                                    gating, true);
        m_sets.assign(1, TrevokDriverReferencedResultSet());
        m_calculations[0].setUp(m_context);
        QString message;
        ASSERT_TRUE(m_calculations[0].validate(m_context, message));
    }

    TrevokDriverCalculation& calculation() { return m_calculations[0]; }

    // The PD flag defaults to 1, which opens a PD gate on channel 10. The failure message is left
    // in m_message for checks.
    bool step(double first, double second, quint8 pdFlag = 1)
    {
        ScanSet scanSet;
        scanSet.scans[1] = realScan({first, second});
        scanSet.pdFlags[10] = pdFlag;
        scanSet.resultSets = &m_sets;
        m_message.clear();
        return calculation().processScanSet(scanSet, m_message, 0);
    }

    QString temporaryName() const { return m_name + QStringLiteral(".tmp"); }

    QTemporaryDir m_directory;
    QString m_name;
    FakeProcessingContext m_context;
    std::vector<TrevokDriverCalculation> m_calculations;
    std::vector<TrevokDriverReferencedResultSet> m_sets;
    QString m_message;
};

TEST_F(DumpFileTest, ASuccessfulRunWritesTheCountedScansAndRenamesTheFile)
{
    makeCalculation({TrevokDriverCalculation::PDGating, 10, true});
    calculation().setDumpFileName(m_name);
    calculation().start(4);
    EXPECT_TRUE(QFile::exists(temporaryName()));
    EXPECT_FALSE(QFile::exists(m_name));

    ASSERT_TRUE(step(-1.7, 1.7));
    ASSERT_TRUE(step(70000.0, -70000.0));
    ASSERT_TRUE(step(123.0, 456.0, 0)); // gated out: not written
    // The expected bytes pin down how the header and each counted scan are encoded, including a
    // value far outside the others and a NaN.
    ASSERT_TRUE(step(1e20, std::nan("")));
    const QByteArray expected = QByteArray::fromHex("0004" "0002"
                                                    "ffff" "0001"
                                                    "1170" "ee90"
                                                    "ffff" "0000");
    // During the run the scans exist only under the temporary name.
    EXPECT_EQ(readAll(temporaryName()).toHex(), expected.toHex());
    EXPECT_FALSE(QFile::exists(m_name));

    QString message;
    EXPECT_TRUE(calculation().finish(false, message)) << message.toStdString();
    EXPECT_EQ(readAll(m_name).toHex(), expected.toHex());
    EXPECT_FALSE(QFile::exists(temporaryName()));
}

TEST_F(DumpFileTest, TheFileSizeFollowsScanLengthAndCount)
{
    // Three scans of 1024 values: 4 + 3 * 2048 bytes.
    m_context.cameras[1].pixelCount = 1024;
    makeCalculation();
    calculation().setDumpFileName(m_name);
    calculation().start(3);
    for (int i = 0; i < 3; ++i) {
        ScanSet scanSet;
        scanSet.scans[1] = realScan(std::vector<double>(1024, i));
        scanSet.resultSets = &m_sets;
        ASSERT_TRUE(calculation().processScanSet(scanSet, m_message, 0));
    }
    QString message;
    ASSERT_TRUE(calculation().finish(false, message));
    const QByteArray bytes = readAll(m_name);
    EXPECT_EQ(bytes.size(), 6148);
    EXPECT_EQ(bytes.left(4).toHex(), QByteArray("00030400"));
}

TEST_F(DumpFileTest, AFailedRunRemovesTheFileAndAStartRemovesOldOnes)
{
    makeCalculation();
    // Stale files sit at both names before start. start removes the final one and cuts the
    // temporary one down to the header.
    for (const QString& name : {m_name, temporaryName()}) {
        QFile old(name);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old");
    }
    calculation().setDumpFileName(m_name);
    calculation().start(2);
    EXPECT_FALSE(QFile::exists(m_name));
    EXPECT_EQ(readAll(temporaryName()).size(), 4);
    ASSERT_TRUE(step(1.0, 2.0));

    QString message;
    EXPECT_TRUE(calculation().finish(true, message));
    EXPECT_FALSE(QFile::exists(m_name));
    EXPECT_FALSE(QFile::exists(temporaryName()));
}

TEST_F(DumpFileTest, AnEmptyNameTurnsDumpingOff)
{
    makeCalculation();
    calculation().setDumpFileName(m_name);
    calculation().setDumpFileName(QString());
    calculation().start(1);
    ASSERT_TRUE(step(1.0, 2.0));
    QString message;
    EXPECT_TRUE(calculation().finish(false, message));
    EXPECT_TRUE(QDir(m_directory.path()).entryList(QDir::Files).isEmpty());
}

TEST_F(DumpFileTest, AFileThatCannotBeOpenedFailsTheFirstCountedScan)
{
    makeCalculation({TrevokDriverCalculation::PDGating, 10, true});
    // The parent directory does not exist, so the temporary file cannot be opened.
    m_name = m_directory.filePath(QStringLiteral("missing/scans.dat"));
    calculation().setDumpFileName(m_name);
    calculation().start(3);
    // Gated-out scans do not touch the file.
    EXPECT_TRUE(step(1.0, 2.0, 0));
    // The file is first opened on the first counted scan, so that scan carries the failure.
    EXPECT_FALSE(step(3.0, 4.0));
    EXPECT_EQ(m_message, QStringLiteral("Unable to open temporary scan dump file \"%1\".").arg(temporaryName()));
    // The scan was summed and kept before the file failed, but not counted.
    EXPECT_EQ(calculation().countedScanCount(), 0);
    EXPECT_EQ(calculation().keptScanCount(), 2);
    EXPECT_EQ(realParts(calculation().result()), (std::vector<double>{3.0, 4.0}));

    // A run in which no scan counted still owes its dump file.
    calculation().start(1);
    EXPECT_TRUE(step(1.0, 2.0, 0));
    QString message;
    EXPECT_FALSE(calculation().finish(false, message));
    EXPECT_EQ(message, QStringLiteral("Unable to open temporary scan dump file \"%1\".").arg(temporaryName()));
}

TEST_F(DumpFileTest, AFailingWriteFailsTheScan)
{
    makeCalculation();
    calculation().setDumpFileName(m_name);

    // Files of this process may grow to 10 bytes: the header and one scan.
    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // SIGXFSZ is ignored so that exceeding the size limit makes the write fail instead of ending
    // the process.
    const auto savedHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    // The soft limit lets the header and the first scan fit but not the second.
    limited.rlim_cur = 10;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    calculation().start(3);
    const bool first = step(1.0, 2.0);
    const bool second = step(3.0, 4.0);
    const QString secondMessage = m_message;
    const bool third = step(5.0, 6.0);
    // The limit and handler are restored before the checks, so a failing expectation cannot leave
    // them in place.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, savedHandler);

    EXPECT_TRUE(first);
    EXPECT_FALSE(second);
    // Once a write has failed, the third scan fails with the same message.
    EXPECT_FALSE(third);
    const QString expected = QStringLiteral("Unable to write to temporary scan dump file \"%1\".").arg(temporaryName());
    EXPECT_EQ(secondMessage, expected);
    EXPECT_EQ(m_message, expected);
    EXPECT_EQ(calculation().countedScanCount(), 1);

    QString message;
    // A failed run removes the temporary file even after write errors.
    EXPECT_TRUE(calculation().finish(true, message));
    EXPECT_FALSE(QFile::exists(temporaryName()));
    EXPECT_FALSE(QFile::exists(m_name));
}

TEST_F(DumpFileTest, AFinalNameThatCannotBeTakenFailsTheFinish)
{
    makeCalculation();
    // A directory stands where the file should go.
    ASSERT_TRUE(QDir(m_directory.path()).mkdir(QStringLiteral("scans.dat")));
    calculation().setDumpFileName(m_name);
    calculation().start(1);
    ASSERT_TRUE(step(1.0, 2.0));
    QString message;
    // The rename onto the directory fails, and finish reports both names.
    EXPECT_FALSE(calculation().finish(false, message));
    EXPECT_EQ(message, QStringLiteral("Unable to rename temporary scan dump file \"%1\" to \"%2\".")
                           .arg(temporaryName(), m_name));
    // The scans are not lost.
    EXPECT_EQ(readAll(temporaryName()).size(), 8);
}

} // namespace

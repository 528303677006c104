// Runs a test against a simulated bench of its own: writes the bench file,
// points TREVOK_SIMULATION at it and makes the process build its FTDI
// backend anew from it, so tests of one program do not share instruments.
#ifndef BENCHFIXTURE_H
#define BENCHFIXTURE_H

#include "USBFtdiBackendRegistry.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

class BenchFixture : public testing::Test
{
protected:
    // Writes `json` as the bench file and makes it the process's bench.
    void useBench(const std::string& json)
    {
        ASSERT_TRUE(m_directory.isValid());
        const QString benchFile = m_directory.filePath(QStringLiteral("bench.json"));
        QFile file(benchFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray::fromStdString(json));
        file.close();
        setenv("TREVOK_SIMULATION", benchFile.toLocal8Bit().constData(), 1);
        USBFtdiBackendRegistry::install(nullptr);
    }

    // Writes a script next to the bench and returns its path.
    std::string writeScript(const std::string& xml, const char* name = "script.xml")
    {
        const QString path = m_directory.filePath(QLatin1String(name));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            ADD_FAILURE() << "cannot write " << path.toStdString();
        file.write(QByteArray::fromStdString(xml));
        return path.toStdString();
    }

    std::string path(const char* name) const { return m_directory.filePath(QLatin1String(name)).toStdString(); }

    void TearDown() override
    {
        unsetenv("TREVOK_SIMULATION");
        USBFtdiBackendRegistry::install(nullptr);
    }

private:
    QTemporaryDir m_directory;
};

#endif

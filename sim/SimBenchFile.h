// A bench file: a JSON description of the virtual instruments of a simulated
// bench, {"instruments": [ ... ]}. Reading it checks every key and value and
// names the first problem; docs/simulation.md documents the keys.
#ifndef SIMBENCHFILE_H
#define SIMBENCHFILE_H

#include "SimCameraConfig.h"
#include "SimPDConfig.h"

#include <QByteArray>
#include <QString>

#include <vector>

struct SimBenchFile
{
    std::vector<SimCameraConfig> cameras;
    std::vector<SimPDConfig> pds;

    // Reads and checks the file. False with a message naming the file and
    // the problem.
    static bool read(const QString& fileName, SimBenchFile* bench, QString* message);
    // The same for JSON text; messages name the instrument and key.
    static bool parse(const QByteArray& json, SimBenchFile* bench, QString* message);
};

#endif

// The parts that every data file has, whether it holds a run or a stream
// (docs/data-files.md): the root attributes, a calculation's group with its
// axes, the instruments and the settings.
#ifndef TREVOKDATAFILEPARTS_H
#define TREVOKDATAFILEPARTS_H

#include "TrevokHdf5Group.h"
#include "TrevokRunRecord.h"

#include <cstddef>
#include <map>
#include <set>
#include <string>

class TrevokLibDocument;

class TrevokDataFileParts
{
public:
    // The attributes of the root that describe the library and the record.
    static void writeRoot(TrevokHdf5Group& file, const TrevokRunRecord& record);
    // The calculation's shape as the script outlines it.
    static TrevokScriptOutline::Calculation calculationShape(const TrevokRunRecord& record, int index);
    // A calculation's group: its name where HDF5 allows it and no earlier
    // calculation took it, else "calculation<index>", with the name, index
    // and axis attributes.
    static TrevokHdf5Group createCalculation(TrevokHdf5Group& calculations, const TrevokLibDocument& document,
                                             const TrevokRunRecord& record, int index, std::set<std::string>& taken);
    // The axis datasets of a calculation's points.
    static void writeAxes(TrevokHdf5Group& group, const TrevokRunRecord& record, int index, size_t points);
    // /instruments, with the points each camera delivered where known.
    static void writeInstruments(TrevokHdf5Group& file, const TrevokLibDocument& document,
                                 const std::map<int, size_t>& cameraPoints);
    static void writeSettings(TrevokHdf5Group& file, const TrevokRunRecord& record);
    // Creates the temporary file with the system's own call first, for a
    // failure (TrevokDataFileError) that names its reason.
    static void probeWritable(const std::string& fileName, const std::string& temporary);
};

#endif

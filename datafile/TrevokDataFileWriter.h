// Writes one run as an HDF5 file (docs/data-files.md): the document's
// results, kept scans, photodiode values and instruments, at full precision,
// with the axes, the settings and the script from the host's record.
//
// The file is written as FILE.tmp beside FILE and renamed when complete, so
// a failure leaves no file under the final name and an older FILE stays as
// it was. Not for two threads at once: the HDF5 library of the system is
// not built for threads.
#ifndef TREVOKDATAFILEWRITER_H
#define TREVOKDATAFILEWRITER_H

#include "TrevokRunRecord.h"

#include <string>

class TrevokLibDocument;

class TrevokDataFileWriter
{
public:
    // Throws TrevokDataFileError when the record holds no completed run or
    // the file cannot be written, and TrevokLibException when the document
    // cannot give its results.
    static void write(const std::string& fileName, const TrevokLibDocument& document, const TrevokRunRecord& record);
};

#endif

// Bench files of the simulated bench: JSON text through the reader that
// checks every key and value of every instrument.
//
// Input: the file's bytes.
#include "SimBenchFile.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray json(reinterpret_cast<const char*>(data), static_cast<int>(size));
    SimBenchFile bench;
    QString message;
    const bool read = SimBenchFile::parse(json, &bench, &message);
    // A refused file always says why; an accepted one stays within its limits.
    if (!read && message.isEmpty())
        std::abort();
    if (read && bench.cameras.size() + bench.pds.size() > 64)
        std::abort();
    return 0;
}

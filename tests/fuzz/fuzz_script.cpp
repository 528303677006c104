// Script text through the loader, so that the XML reader, the walker and
// every element reader (camera, pd, preprocessor, calculation and its node
// expressions) run, building their objects into a fresh driver document.
// Building touches no device.
//
// Input: the script text, UTF-8.
#include "TrevokDriverDocument.h"
#include "TrevokDriverScriptLoader.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    TrevokDriverDocument document;
    QString message;
    const bool loaded = TrevokDriverScriptLoader::loadText(document, text, message);
    // A failed load always says why.
    if (!loaded && message.isEmpty())
        std::abort();
    return 0;
}

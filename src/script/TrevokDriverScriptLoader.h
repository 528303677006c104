// Reads a script, from a file or from text, into a driver document: the
// cameras, preprocessors and calculations it describes are built and
// registered with the document in script order. Never throws: a failure
// leaves one message, ending in the line number where the script is wrong.
#ifndef TREVOKDRIVERSCRIPTLOADER_H
#define TREVOKDRIVERSCRIPTLOADER_H

#include <QString>

class TrevokDriverDocument;

class TrevokDriverScriptLoader
{
public:
    static bool loadFile(TrevokDriverDocument& document, const QString& fileName, QString& message);
    static bool loadText(TrevokDriverDocument& document, const QString& text, QString& message);
};

#endif

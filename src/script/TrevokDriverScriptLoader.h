// Reads a script, from a file or from text, into a driver document: the
// cameras, preprocessors and calculations it describes are built and
// registered with the document in script order. Never throws: a failure
// leaves one message, ending in the line number where the script is wrong.
#ifndef TREVOKDRIVERSCRIPTLOADER_H
#define TREVOKDRIVERSCRIPTLOADER_H

#include <QString>

class QDomDocument;
class QDomElement;
class TrevokDriverDocument;

class TrevokDriverScriptLoader
{
public:
    // Elements nested deeper than this are refused before the DOM is built:
    // Qt's DOM recurses over the tree and would exhaust the stack.
    static constexpr int MaximumNesting = 256;
    // Scripts are a few kilobytes; the limit keeps a wrong path (a large
    // data file) from being read whole into memory.
    static constexpr qint64 MaximumFileSize = 16 * 1024 * 1024;

    static bool loadFile(TrevokDriverDocument& document, const QString& fileName, QString& message);
    static bool loadText(TrevokDriverDocument& document, const QString& text, QString& message);

    // Builds what the parsed script describes: the root element's own
    // attributes, then its camera, preprocessor and calculation elements in
    // document order. Comments, other nodes and unknown tags are skipped.
    static bool walk(const QDomDocument& script, TrevokDriverDocument& document, QString& message);

private:
    static bool readRootAttributes(const QDomElement& root, TrevokDriverDocument& document, QString& message);
};

#endif

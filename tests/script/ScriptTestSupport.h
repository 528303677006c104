// Loading script text into a fresh driver document. Building the objects of a
// script touches no device, so every script can be read here as it stands.
// The document stand-in reports photodiode units 1 and 2 as defined, so that
// photodiode entry lists can be read before units are built from the script.
#ifndef SCRIPTTESTSUPPORT_H
#define SCRIPTTESTSUPPORT_H

#include "QtTestPrinters.h"
#include "TrevokDriverDocument.h"
#include "TrevokDriverScriptLoader.h"

#include <QStringList>

#include <memory>

class DocumentWithPDs : public TrevokDriverDocument
{
public:
    QList<int> pdNumbers() const override { return QList<int>() << 1 << 2; }
};

struct LoadedScript
{
    std::unique_ptr<DocumentWithPDs> document = std::make_unique<DocumentWithPDs>();
    bool ok = false;
    QString message;
};

inline LoadedScript loadScript(const QString& text)
{
    LoadedScript loaded;
    loaded.ok = TrevokDriverScriptLoader::loadText(*loaded.document, text, loaded.message);
    return loaded;
}

// The script of the message tables: the lines before the case's own text,
// which starts on line 5 (CaseLine) and may span several lines.
//   1 <config>
//   2 camera 1, master, 1024-pixel model type 5
//   3 camera 2
//   4 calculation "base" over camera 1
inline QString scriptAround(const QString& body)
{
    return QStringLiteral("<config>\n"
                          "<camera serial=\"KWBP005010001\" number=\"1\" master=\"1\"/>\n"
                          "<camera serial=\"KWBP011010002\" number=\"2\"/>\n"
                          "<calculation name=\"base\"><measurement camera=\"1\"/></calculation>\n")
        + body + QStringLiteral("\n</config>\n");
}
constexpr int CaseLine = 5;

#endif

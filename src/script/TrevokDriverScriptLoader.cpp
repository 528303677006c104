/*
 * Loads a script from a file or from text into the driver document. Each source passes through
 * parse: a streaming scan that bounds the nesting depth and reports syntax errors, then a second
 * reader that builds the DOM. walk then requires exactly one top-level node besides comments and
 * the XML declaration, and reads the wavelength attributes of the root. After that it hands each
 * child element to the reader for its tag. Readers run in document order and the first failure
 * stops loading, so earlier elements may already have been added to the document.
 */
#include "TrevokDriverScriptLoader.h"

#include "TrevokDriverCalculationScriptNode.h"
#include "TrevokDriverCameraScriptNode.h"
#include "TrevokDriverDocument.h"
#include "TrevokDriverPDScriptNode.h"
#include "TrevokDriverPreprocessorScriptNode.h"
#include "TrevokDriverScriptAttributes.h"

#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>

namespace {

QString parseError(const QXmlStreamReader& reader)
{
    // The line is appended straight after the error text, in the same parenthesized form as the
    // other messages.
    return reader.errorString() + QStringLiteral("(%1)").arg(reader.lineNumber());
}

// Source: the script's bytes (the reader detects their encoding) or its text.
template <class Source>
bool parse(const Source& source, QDomDocument& script, QString& message)
{
    // A first pass with the same reader that then builds the DOM: it limits
    // the nesting depth, and it finds every syntax error before the DOM does.
    QXmlStreamReader scanner(source);
    scanner.setNamespaceProcessing(false);
    int depth = 0;
    while (!scanner.atEnd()) {
        const QXmlStreamReader::TokenType token = scanner.readNext();
        if (token == QXmlStreamReader::StartElement) {
            // Depth counts open elements: the root is depth 1, and the first start tag deeper than
            // MaximumNesting fails at its line.
            if (++depth > TrevokDriverScriptLoader::MaximumNesting) {
                message = QStringLiteral("Script elements are nested more than %1 levels deep (%2).")
                              .arg(QString::number(TrevokDriverScriptLoader::MaximumNesting),
                                   QString::number(scanner.lineNumber()));
                return false;
            }
        } else if (token == QXmlStreamReader::EndElement) {
            --depth;
        }
    }
    // A syntax error makes atEnd true, which ends the loop, so the error is checked here.
    if (scanner.hasError()) {
        message = parseError(scanner);
        return false;
    }

    // A fresh reader starts over from the beginning of the same bytes or text for the DOM build.
    QXmlStreamReader reader(source);
    reader.setNamespaceProcessing(false);
    QString error;
    int line = 0;
    int column = 0;
    // Namespace processing is off in both passes, so prefixed names stay as written, colon
    // included.
    if (!script.setContent(&reader, false, &error, &line, &column)) {
        message = error + QStringLiteral("(%1)").arg(line);
        return false;
    }
    return true;
}

bool isXmlDeclaration(const QDomNode& node)
{
    return node.isProcessingInstruction() && node.toProcessingInstruction().target() == QLatin1String("xml");
}

} // namespace

bool TrevokDriverScriptLoader::loadFile(TrevokDriverDocument& document, const QString& fileName, QString& message)
{
    const QFileInfo info(fileName);
    if (!info.exists()) {
        message = QStringLiteral("Unable to find script file.");
        return false;
    }
    // Only a regular file: opening a FIFO would wait for a writer without
    // end, and a device could deliver bytes without end.
    QFile file(fileName);
    // A failure of the regular-file test and a failure to open both give the same message.
    if (!info.isFile() || !file.open(QIODevice::ReadOnly)) {
        message = QStringLiteral("Unable to open script file.");
        return false;
    }
    // One byte more than the limit is read: a file of exactly MaximumFileSize bytes is accepted,
    // and any longer file returns MaximumFileSize + 1 bytes and is refused.
    const QByteArray bytes = file.read(MaximumFileSize + 1);
    if (bytes.size() > MaximumFileSize) {
        message = QStringLiteral("Script file is larger than %1 bytes.").arg(MaximumFileSize);
        return false;
    }
    QDomDocument script;
    // The && stops at the first failure, so walk never sees a script that failed to parse.
    return parse(bytes, script, message) && walk(script, document, message);
}

bool TrevokDriverScriptLoader::loadText(TrevokDriverDocument& document, const QString& text, QString& message)
{
    QDomDocument script;
    return parse(text, script, message) && walk(script, document, message);
}

bool TrevokDriverScriptLoader::walk(const QDomDocument& script, TrevokDriverDocument& document, QString& message)
{
    // The XML declaration belongs to the file's form, not to the script.
    int nodeCount = 0;
    QDomNode root;
    // Example: a declaration, a comment and one root element give a count of 1. Two root-level
    // comments plus the root also give 1.
    for (QDomNode node = script.firstChild(); !node.isNull(); node = node.nextSibling()) {
        if (node.isComment() || isXmlDeclaration(node))
            continue;
        ++nodeCount;
        root = node;
    }
    if (nodeCount != 1) {
        message = QStringLiteral("Invalid number of nodes in script file.");
        return false;
    }
    if (!root.isElement())
        return true;
    // The root's attributes are read before any child, and its tag name is not checked.
    if (!readRootAttributes(root.toElement(), document, message))
        return false;

    using Parser = bool (*)(const QDomElement&, TrevokDriverDocument&, QString&);
    static const struct
    {
        const char* tagName;
        Parser parser;
    } parsers[] = {
        {"camera", &TrevokDriverCameraScriptNode::parse},
        {"pd", &TrevokDriverPDScriptNode::parse},
        {"preprocessor", &TrevokDriverPreprocessorScriptNode::parse},
        {"calculation", &TrevokDriverCalculationScriptNode::parse},
    };

    // Children are handled in document order. This order matters because preprocessors and
    // photodiode lists refer to cameras and units defined earlier.
    for (QDomNode node = root.firstChild(); !node.isNull(); node = node.nextSibling()) {
        if (!node.isElement())
            continue;
        const QDomElement element = node.toElement();
        const QString tagName = element.tagName();
        // The tag is compared exactly with each table entry. A tag that matches no entry is
        // skipped without any message, and the break stops the scan after the first match.
        for (const auto& entry : parsers) {
            if (tagName == QLatin1String(entry.tagName)) {
                if (!entry.parser(element, document, message))
                    return false;
                break;
            }
        }
    }
    return true;
}

bool TrevokDriverScriptLoader::readRootAttributes(const QDomElement& root, TrevokDriverDocument& document,
                                                  QString& message)
{
    // The wavelength range of the pixels, which the inverse FFT's resampling
    // and the document's validation read.
    static const struct
    {
        const char* name;
        TrevokDriverDocument::PropertyId id;
    } wavelengths[] = {
        {"lambdamin", TrevokDriverDocument::LambdaMin},
        {"lambdamax", TrevokDriverDocument::LambdaMax},
    };
    // Each bound is optional, and an absent one leaves the document's value as it was.
    for (const auto& entry : wavelengths) {
        const QString name = QLatin1String(entry.name);
        if (!root.hasAttribute(name))
            continue;
        double value = 0.0;
        // readDouble refuses infinities and NaN, so only finite values reach the document.
        if (!TrevokDriverScriptAttributes::readDouble(root, name, value, message))
            return false;
        document.set(entry.id, value);
    }
    return true;
}

/*
 * Checks the script loader as a whole. The tests cover which top-level nodes may stand beside the
 * root, which child elements are read or passed over, and how the root's wavelength attributes are
 * parsed. They also check that parser and attribute errors end in a line number in parentheses,
 * and the bounds placed on nesting depth and on file size before anything is parsed. Text cases go
 * through loadScript, while the ScriptFile fixture writes bytes into a temporary directory and
 * calls loadFile, so missing paths, directories, devices, FIFOs, oversized files and declared
 * encodings can be tried. A failing load stops at its first error and leaves in the document only
 * what was read before it.
 */
#include "ScriptTestSupport.h"

#include "TrevokDriverCamera.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// The single-camera script that the library builds for one device.
const char* const singleDeviceScript =
    "<!DOCTYPE TrevokScript><config>    <camera serial=\"KWBP01801XXXX\" number=\"1\" master=\"1\" reverse=\"1\"/>"
    "    <calculation name=\"Camera 1\" keepscans=\"0\">        <measurement camera=\"1\"/>    </calculation></config>";

TEST(ScriptLoader, ReadsTheSingleDeviceScript)
{
    // The serial in this script must parse as a wildcard, master and reverse given as 1 must read
    // as true, and keepscans given as 0 must read as false.
    const LoadedScript loaded = loadScript(QString::fromUtf8(singleDeviceScript));
    ASSERT_TRUE(loaded.ok) << loaded.message.toStdString();
    ASSERT_EQ(loaded.document->cameraNumbers(), QList<int>{1});
    EXPECT_TRUE(loaded.document->camera(1).isMaster());
    EXPECT_TRUE(loaded.document->camera(1).reverse());
    EXPECT_TRUE(loaded.document->camera(1).serialNumber().isWildcard());
    ASSERT_EQ(loaded.document->calculationCount(), 1);
    EXPECT_EQ(loaded.document->calculation(0).name(), QStringLiteral("Camera 1"));
    EXPECT_FALSE(loaded.document->calculation(0).keepScans());
}

TEST(ScriptLoader, TopLevelNodes)
{
    struct Case
    {
        const char* name;
        const char* text;
        bool ok;
    };
    // Only an XML declaration, a doctype and comments may stand beside the root. A processing
    // instruction on either side of it counts as an extra node and is refused with a message that
    // has no line number.
    const Case cases[] = {
        {"xml declaration", "<?xml version=\"1.0\"?>\n<config><camera serial=\"KWBP005010001\" number=\"1\"/></config>",
         true},
        {"declaration, doctype and comments",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- head -->\n<!DOCTYPE TrevokScript>\n<config/>\n<!-- tail -->",
         true},
        {"processing instruction after the root", "<config/>\n<?trevok option?>", false},
        {"processing instruction before the root", "<?trevok option?>\n<config/>", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LoadedScript loaded = loadScript(QString::fromUtf8(c.text));
        EXPECT_EQ(loaded.ok, c.ok) << loaded.message.toStdString();
        if (!c.ok) {
            EXPECT_EQ(loaded.message, QStringLiteral("Invalid number of nodes in script file."));
        }
    }
}

TEST(ScriptLoader, SkipsCommentsTextAndUnknownElements)
{
    // None of Camera, cam or x:camera defines camera 1, so element names match exactly, case and
    // prefix included. These elements, the comment and the loose text are passed over without an
    // error, and only camera 2 remains for the measurement to name.
    const LoadedScript loaded = loadScript(QStringLiteral(R"(<config>
  <!-- a camera -->
  some text
  <Camera serial="KWBP005010001" number="1"/>
  <cam serial="KWBP005010001" number="1"/>
  <x:camera serial="KWBP005010001" number="1"/>
  <PD serial="KWBP006010009" number="1" ch1="1"/>
  <camera serial="KWBP005010002" number="2"/>
  <calculation><measurement camera="2"/></calculation>
</config>)"));
    ASSERT_TRUE(loaded.ok) << loaded.message.toStdString();
    EXPECT_EQ(loaded.document->cameraNumbers(), QList<int>{2});
    EXPECT_EQ(loaded.document->calculationCount(), 1);
}

TEST(ScriptLoader, StopsAtTheFirstFailureAndKeepsWhatCameBefore)
{
    const LoadedScript loaded = loadScript(QStringLiteral(R"(<config>
<camera serial="KWBP005010001" number="1"/>
<calculation><measurement camera="2"/></calculation>
<camera serial="KWBP005010002" number="2"/>
<camera serial="KWBP005010003" number="x"/>
</config>)"));
    EXPECT_FALSE(loaded.ok);
    EXPECT_EQ(loaded.message, QStringLiteral("Undefined camera number \"2\" (3)."));
    EXPECT_EQ(loaded.document->cameraNumbers(), QList<int>{1});
    EXPECT_EQ(loaded.document->calculationCount(), 0);
}

TEST(ScriptLoader, RootAttributesSetTheWavelengthRange)
{
    struct Case
    {
        const char* rootTag;
        bool ok;
        double lambdaMin;
        double lambdaMax;
        const char* message;
    };
    const Case cases[] = {
        {"<config>", true, 1.0, 2.0, ""},
        {R"(<config lambdamin="400.5" lambdamax="9e2">)", true, 400.5, 900.0, ""},
        {R"(<config lambdamax="1100">)", true, 1.0, 1100.0, ""},
        // Range checks belong to the document's validation.
        {R"(<config lambdamin="-5">)", true, -5.0, 2.0, ""},
        {R"(<config lambdamin="blue">)", false, 0, 0, R"(Invalid parameter for "lambdamin" (1))"},
        {R"(<config lambdamin="400" lambdamax="inf">)", false, 0, 0, R"(Invalid parameter for "lambdamax" (1))"},
        {"<config\n  lambdamin=\"400nm\"\n  lambdamax=\"900\">", false, 0, 0, R"(Invalid parameter for "lambdamin" (3))"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rootTag);
        // Each row holds only a start tag; the closing tag added here makes a whole document.
        const LoadedScript loaded = loadScript(QString::fromUtf8(c.rootTag) + QStringLiteral("</config>"));
        EXPECT_EQ(loaded.ok, c.ok);
        // On success the message must be empty; on failure it carries no trailing period.
        EXPECT_EQ(loaded.message, QString::fromUtf8(c.message));
        if (c.ok) {
            EXPECT_EQ(loaded.document->lambdaMin(), c.lambdaMin);
            EXPECT_EQ(loaded.document->lambdaMax(), c.lambdaMax);
        }
    }
}

TEST(ScriptLoader, AttributeMessagesNeverLackALine)
{
    // Every attribute on a line of its own: the message takes the line on
    // which the start tag ends.
    const LoadedScript loaded = loadScript(QStringLiteral("<config>\n"
                                                          "<camera serial=\"KWBP005010001\" number=\"1\"/>\n"
                                                          "<calculation name=\"x\">\n"
                                                          "<phase\n"
                                                          "threshold=\"half\"\n"
                                                          ">\n"
                                                          "<measurement camera=\"1\"/></phase></calculation></config>"));
    EXPECT_FALSE(loaded.ok);
    EXPECT_EQ(loaded.message, QStringLiteral("Invalid parameter for \"threshold\" (6)"));
}

TEST(ScriptLoader, ParseErrorsEndInTheirLine)
{
    struct Case
    {
        const char* text;
        int line;
    };
    const Case cases[] = {
        {"", 1},
        {"<config>\n<camera>\n</config>", 3},
        {"<config>\n\n<camera serial=\"a\" serial=\"b\"/></config>", 3},
        {"<config/>\n<config/>", 2},
        {"<config>&undefined;</config>", 1},
        // The unclosed value runs on until the next "<".
        {"<config>\n<camera number=\"1/>\n</config>\n", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const LoadedScript loaded = loadScript(QString::fromUtf8(c.text));
        EXPECT_FALSE(loaded.ok);
        // The parser's own text, then the line without a blank.
        const QRegularExpression form(QStringLiteral("^\\S.*\\S\\(%1\\)$").arg(c.line));
        EXPECT_TRUE(form.match(loaded.message).hasMatch()) << loaded.message.toStdString();
    }
}

// Counts <config> as level 1, so depth 3 gives <config><x><x></x></x></config>, with depth minus
// one nested x elements.
QString nestedElements(int depth)
{
    return QStringLiteral("<config>") + QStringLiteral("<x>").repeated(depth - 1) + QStringLiteral("</x>").repeated(depth - 1)
        + QStringLiteral("</config>");
}

TEST(ScriptLoader, ElementNestingIsLimitedBeforeTheDOMIsBuilt)
{
    // The expected message spells 256, so these checks hold only while MaximumNesting is 256:
    // depth 256 loads and 257 is refused.
    const int limit = TrevokDriverScriptLoader::MaximumNesting;
    const LoadedScript deepest = loadScript(nestedElements(limit));
    EXPECT_TRUE(deepest.ok) << deepest.message.toStdString();

    const QString tooDeep = QStringLiteral("Script elements are nested more than 256 levels deep (1).");
    // The whole text sits on one line, so every nesting message reports (1).
    EXPECT_EQ(loadScript(nestedElements(limit + 1)).message, tooDeep);
    // Deep enough to exhaust the stack inside Qt's DOM.
    EXPECT_EQ(loadScript(nestedElements(200000)).message, tooDeep);
    // Unclosed, too.
    EXPECT_EQ(loadScript(QStringLiteral("<config>") + QStringLiteral("<x>").repeated(200000)).message, tooDeep);
}

// Each test gets its own QTemporaryDir, removed with the fixture, so the files and FIFOs written
// in one test are gone before the next one starts.
class ScriptFile : public ::testing::Test
{
protected:
    // The path is returned even if opening failed; EXPECT_TRUE records that failure, and the load
    // that follows sees whatever is at the path. The QFile closes as it leaves scope, so the bytes
    // are written before the path is used.
    QString write(const QString& name, const QByteArray& bytes)
    {
        const QString path = m_dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return path;
    }

    // Same result shape as loadScript, but read through loadFile, so file checks run before any
    // parsing.
    LoadedScript load(const QString& path)
    {
        LoadedScript loaded;
        loaded.ok = TrevokDriverScriptLoader::loadFile(*loaded.document, path, loaded.message);
        return loaded;
    }

    QTemporaryDir m_dir;
};

TEST_F(ScriptFile, FileErrors)
{
    // A path that does not exist and an empty path both report that the file cannot be found.
    EXPECT_EQ(load(m_dir.filePath(QStringLiteral("missing.xml"))).message, QStringLiteral("Unable to find script file."));
    EXPECT_EQ(load(QString()).message, QStringLiteral("Unable to find script file."));
    // A directory exists but cannot be opened as a script.
    EXPECT_EQ(load(m_dir.path()).message, QStringLiteral("Unable to open script file."));

    const LoadedScript broken = load(write(QStringLiteral("broken.xml"), "<config>\n<camera>\n</config>\n"));
    EXPECT_FALSE(broken.ok);
    // Parser errors from a file take the same form as those from text: the line number follows the
    // message with no blank before it.
    EXPECT_TRUE(broken.message.endsWith(QStringLiteral("(3)"))) << broken.message.toStdString();
    EXPECT_FALSE(broken.message.endsWith(QStringLiteral(" (3)"))) << broken.message.toStdString();
}

TEST_F(ScriptFile, OnlyRegularFilesOfBoundedSizeAreRead)
{
    // Neither would ever end: a device delivers bytes without end, and a FIFO
    // blocks the open until some writer appears.
    if (QFile::exists(QStringLiteral("/dev/zero"))) {
        EXPECT_EQ(load(QStringLiteral("/dev/zero")).message, QStringLiteral("Unable to open script file."));
    }
    const QString fifo = m_dir.filePath(QStringLiteral("fifo"));
    // Needs a POSIX system; 0600 lets only the owner read and write the FIFO.
    ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_EQ(load(fifo).message, QStringLiteral("Unable to open script file."));

    const QString large = write(QStringLiteral("large.xml"), "<config/>");
    // Resizing pads the file with zero bytes. One byte over the limit is refused by size, and the
    // message spells 16777216, so it tracks the limit's value.
    ASSERT_TRUE(QFile::resize(large, TrevokDriverScriptLoader::MaximumFileSize + 1));
    EXPECT_EQ(load(large).message, QStringLiteral("Script file is larger than 16777216 bytes."));
    ASSERT_TRUE(QFile::resize(large, TrevokDriverScriptLoader::MaximumFileSize));
    // Within the limit, the trailing zero bytes are the parser's to refuse.
    const LoadedScript atLimit = load(large);
    EXPECT_FALSE(atLimit.ok);
    EXPECT_TRUE(atLimit.message.endsWith(QStringLiteral("(1)"))) << atLimit.message.toStdString();
}

TEST_F(ScriptFile, ReadsTheFileInItsDeclaredEncoding)
{
    // The byte 0xE4 is ä in ISO-8859-1 but is not valid UTF-8 on its own, so the name reads back
    // as Intensität only if the declared encoding is used.
    const QByteArray latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
                              "<config lambdamin=\"500\" lambdamax=\"1000\">\n"
                              "<camera serial=\"KWBP005010001\" number=\"1\" master=\"1\"/>\n"
                              "<preprocessor camera=\"1\" type=\"subtract_background\"/>\n"
                              "<calculation name=\"Intensit\xe4t\" keepscans=\"1\"><measurement camera=\"1\"/></calculation>\n"
                              "</config>\n";
    const LoadedScript loaded = load(write(QStringLiteral("latin1.xml"), latin1));
    ASSERT_TRUE(loaded.ok) << loaded.message.toStdString();
    EXPECT_EQ(loaded.document->lambdaMin(), 500.0);
    EXPECT_EQ(loaded.document->lambdaMax(), 1000.0);
    EXPECT_EQ(loaded.document->camera(1).preprocessors().size(), 1u);
    ASSERT_EQ(loaded.document->calculationCount(), 1);
    EXPECT_EQ(loaded.document->calculation(0).name(), QStringLiteral("Intensit\u00e4t"));
    EXPECT_TRUE(loaded.document->calculation(0).keepScans());
}

} // namespace

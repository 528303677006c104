/*
 * Tests a keyed store of QVariant values with observers, a change hook, a versioned stream format
 * and typed readers. Each set notifies the registered observers first and then the protected
 * changed hook, and a hook may itself call set, which re-enters the same sequence. Writing a set
 * puts a qint32 version, then the values, into a QDataStream. Reading a set replaces the whole
 * content and notifies observers once per id, but leaves the old values in place when the version
 * differs (it throws) or when the stream is truncated. Copies keep their values apart from the
 * original and get no observers, and destruction is announced to every observer still registered.
 */
#include <Properties>

#include <QBuffer>
#include <QByteArray>
#include <QDataStream>

#include <gtest/gtest.h>

#include <cstdint>

#include <cmath>
#include <limits>
#include <vector>

namespace {

// Only serves as the traits argument of Properties; no test here checks the name.
struct TestTraits
{
    static const char* name() { return "Test"; }
};

// A set with a derived value: id 1 always holds twice id 0.
class DerivedSettings : public Properties<TestTraits>
{
public:
    // Because this runs in the derived constructor, the override fires: id 0 becomes 1, the nested
    // set makes id 1 equal 2, and hookCalls is already {0, 1}.
    DerivedSettings() { set(0, 1); }
    // Ids in the order the hook received them, nested calls included.
    std::vector<qint32> hookCalls;

protected:
    // Example: set(0, 21) notifies id 0, then calls this hook with 0, which calls set(1, 42),
    // which notifies id 1 and calls the hook with 1. The id == 0 test stops the recursion there.
    void changed(PropertyId id) override
    {
        hookCalls.push_back(id);
        if (id == 0)
            set(1, readInt(0) * 2);
    }
};

using TestSettings = Properties<TestTraits>;

class RecordingObserver : public TestSettings::IObserver
{
public:
    void propertyChanged(qint32 id, const QVariant& value) override { changes.push_back({id, value}); }
    // The pointer is only compared as an address; it dangles once the set is gone.
    void propertiesDestroyed(const TestSettings* properties) override { destroyed.push_back(properties); }

    std::vector<std::pair<qint32, QVariant>> changes;
    std::vector<const TestSettings*> destroyed;
};

// The write stream is scoped to this function, so callers always read from a separate read-only
// stream over the returned bytes.
QByteArray streamed(const TestSettings& settings)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    settings.write(stream);
    return bytes;
}

TEST(Properties, RoundTripThroughAStreamTellsTheReaderObserversOfEveryId)
{
    TestSettings written;
    written.set(7, QStringLiteral("text"));
    written.set(2, 3.5);
    written.set(5, true);
    written.set(-1, 42);

    TestSettings read;
    read.set(99, 1); // replaced by the stream's values
    RecordingObserver observer;
    read.addObserver(&observer);
    QByteArray bytes = streamed(written);
    QDataStream in(&bytes, QIODevice::ReadOnly);
    read.read(in);

    EXPECT_EQ(read.values(), written.values());
    EXPECT_FALSE(read.contains(99));
    ASSERT_EQ(observer.changes.size(), 4u);
    // Set in the order 7, 2, 5, -1 but reported sorted by id, so a negative id comes first.
    const qint32 ascending[] = {-1, 2, 5, 7};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(observer.changes[i].first, ascending[i]);
        EXPECT_EQ(observer.changes[i].second, written.get(ascending[i]));
    }
    read.removeObserver(&observer);
}

TEST(Properties, StreamStartsWithVersionOne)
{
    TestSettings settings;
    settings.set(1, 5);
    QByteArray bytes = streamed(settings);
    QDataStream in(&bytes, QIODevice::ReadOnly);
    // The first field of the stream is the qint32 version.
    qint32 version = 0;
    in >> version;
    EXPECT_EQ(version, 1);
}

TEST(Properties, AnotherVersionRaisesAndLeavesTheValues)
{
    TestSettings settings;
    settings.set(0, 11);
    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        // Hand-built layout: version 2 followed by a map that would set id 0 to 5 if the read
        // accepted it.
        out << qint32(2) << QMap<qint32, QVariant>{{0, 5}};
    }
    QDataStream in(&bytes, QIODevice::ReadOnly);
    try {
        settings.read(in);
        FAIL() << "no StreamableVersionException";
    } catch (const StreamableVersionException& e) {
        EXPECT_EQ(e.foundVersion(), 2);
        EXPECT_EQ(e.lineNumber(), 127);
        EXPECT_EQ(e.fileName(), QStringLiteral("..\\..\\utils\\core\\include\\Properties"));
    }
    // Still 11, not 5: the version is checked before any value is applied.
    EXPECT_EQ(settings.get(0), QVariant(11));
}

TEST(Properties, TruncatedStreamLeavesTheValues)
{
    TestSettings written;
    for (int id = 0; id < 10; ++id)
        written.set(id, id * 10);
    const QByteArray bytes = streamed(written);

    TestSettings settings;
    settings.set(0, -1);
    // Dropping the last 3 bytes cuts into the last stored value, so the read fails part-way, and
    // the single old entry must survive instead of a partial map.
    QByteArray truncated = bytes.left(bytes.size() - 3);
    QDataStream in(&truncated, QIODevice::ReadOnly);
    settings.read(in);
    EXPECT_NE(in.status(), QDataStream::Ok);
    EXPECT_EQ(settings.values().size(), 1);
    EXPECT_EQ(settings.get(0), QVariant(-1));
}

TEST(Properties, SetTellsObserversThenTheHook)
{
    DerivedSettings settings;
    RecordingObserver observer;
    settings.addObserver(&observer);
    // Construction already recorded hooks for ids 0 and 1, so clear them before counting the calls
    // caused by the set below.
    settings.hookCalls.clear();

    settings.set(0, 21);
    EXPECT_EQ(settings.get(1), QVariant(42));
    EXPECT_EQ(settings.hookCalls, (std::vector<qint32>{0, 1}));
    ASSERT_EQ(observer.changes.size(), 2u);
    EXPECT_EQ(observer.changes[0].first, 0);
    EXPECT_EQ(observer.changes[1].first, 1);

    settings.hookCalls.clear();
    // An id other than 0 derives nothing, so the hook sees only that id.
    settings.set(5, 1);
    EXPECT_EQ(settings.hookCalls, (std::vector<qint32>{5}));
    settings.removeObserver(&observer);
}

TEST(Properties, CopySharesValuesButNotObserversAndWritesApart)
{
    TestSettings original;
    original.set(3, 30);
    RecordingObserver observer;
    original.addObserver(&observer);

    TestSettings copy(original);
    copy.set(3, 31);
    copy.set(4, 40);
    // The observer was added to the original, so writes to the copy reach nobody, and the original
    // keeps 30 and gains no id 4.
    EXPECT_TRUE(observer.changes.empty());
    EXPECT_EQ(original.get(3), QVariant(30));
    EXPECT_FALSE(original.contains(4));
    original.removeObserver(&observer);
}

TEST(Properties, DestructionIsAnnouncedToObservers)
{
    RecordingObserver observer;
    // Compared as a number: the object is gone when it is looked at.
    std::uintptr_t address = 0;
    {
        TestSettings settings;
        settings.addObserver(&observer);
        address = reinterpret_cast<std::uintptr_t>(&settings);
    }
    ASSERT_EQ(observer.destroyed.size(), 1u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(observer.destroyed[0]), address);
}

// One stored value and what readInt, readDouble and readBool must return for it.
struct ReadCase
{
    QVariant value;
    int asInt;
    double asDouble;
    bool asBool;
};

// gtest calls this to name a failing parameter by its type and text instead of dumping raw bytes.
void PrintTo(const ReadCase& c, std::ostream* out)
{
    *out << c.value.typeName() << " " << c.value.toString().toStdString();
}

class NumberReadingTest : public testing::TestWithParam<ReadCase>
{
};

TEST_P(NumberReadingTest, ConvertsByType)
{
    TestSettings settings;
    settings.set(0, GetParam().value);
    EXPECT_EQ(settings.readInt(0), GetParam().asInt);
    EXPECT_DOUBLE_EQ(settings.readDouble(0), GetParam().asDouble);
    EXPECT_EQ(settings.readBool(0), GetParam().asBool);
}

// Worked cases: 2.9 and -2.9 read as 2 and -2, so the int is truncated toward zero; " 1 2 0 0 "
// reads as 1200 because spaces are ignored; "2.5" gives int 0 but double 2.5; "abc" reads 0 yet
// true; an empty QVariant gives 0, 0.0 and false.
INSTANTIATE_TEST_SUITE_P(
    Values, NumberReadingTest,
    testing::Values(ReadCase{QVariant(7), 7, 7.0, true},
                    ReadCase{QVariant(2.9), 2, 2.9, true},
                    ReadCase{QVariant(-2.9), -2, -2.9, true},
                    ReadCase{QVariant(true), 1, 1.0, true},
                    ReadCase{QVariant(QStringLiteral(" 1 2 0 0 ")), 1200, 1200.0, true},
                    ReadCase{QVariant(QStringLiteral("2.5")), 0, 2.5, true},
                    ReadCase{QVariant(QStringLiteral("abc")), 0, 0.0, true},
                    ReadCase{QVariant(), 0, 0.0, false},
                    // Doubles outside the int range saturate; NaN reads as 0.
                    ReadCase{QVariant(1e20), std::numeric_limits<int>::max(), 1e20, true},
                    // (QVariant's own bool conversion of -1e20 is false.)
                    ReadCase{QVariant(-1e20), std::numeric_limits<int>::min(), -1e20, false}));

// readDouble passes NaN through unchanged; only the int conversion maps it to 0.
TEST(Properties, NotANumberReadsAsZero)
{
    TestSettings settings;
    settings.set(0, std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(settings.readInt(0), 0);
    EXPECT_TRUE(std::isnan(settings.readDouble(0)));
}

TEST(Properties, NeverStoredIdIsInvalid)
{
    TestSettings settings;
    // An absent id behaves like the empty QVariant case: invalid from get and 0 from readInt.
    EXPECT_FALSE(settings.get(12).isValid());
    EXPECT_EQ(settings.readInt(12), 0);
}

} // namespace

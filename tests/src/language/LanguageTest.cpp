/*
 * Tests the language layer end to end. The choice of a language file comes from the
 * preferred-language list, which comes from locale names and environment variables. ParseOperation
 * turns LanguageCFG XML into entries looked up by KeyString, and FontNode clamps a font size. The
 * shipped language files are checked against all of these. Parse runs an operation on an
 * OperationQueue and then pumps the event loop of the one QCoreApplication that App makes. Every
 * test that counts signals or reads parse results calls App first, so that loop exists.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QXmlStreamReader>
#include <atomic>
#include <thread>

#include "src/language/LanguageChoice.h"
#include "src/language/OperationQueue.h"
#include "src/language/ParseOperation.h"

namespace {

// argc and argv are static because QCoreApplication needs them to stay valid for as long as it
// lives. The function-local static builds the application once and shares it across every test in
// the binary.
QCoreApplication& App() {
    static int argc = 1;
    static char name[] = "test_language";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// Only the first preferred tag is consulted: {"ja","de"} gives XML_en because "ja" has no file,
// and "de" is never looked at. Region and script suffixes reduce to the language part, except that
// zh-CN and zh-SG pick the Simplified file and zh-TW and zh-HK pick the Traditional one. An empty
// list or an empty tag falls back to XML_en.
TEST(LanguageChoice, FirstPreferredLanguagePicksTheFile) {
    const struct {
        QStringList preferred;
        const char* resource;
    } rows[] = {
        // the exact table
        {{"zh-Hans"}, "XML_ch"},
        {{"zh-Hant"}, "XML_tl"},
        {{"pt"}, "XML_pt"},
        {{"de"}, "XML_de"},
        {{"ko"}, "XML_ko"},
        {{"fr"}, "XML_fr"},
        {{"es"}, "XML_es"},
        {{"it"}, "XML_it"},
        {{"nl"}, "XML_nl"},
        {{"en"}, "XML_en"},
        // region and script fall back to the language part
        {{"pt-BR"}, "XML_pt"},
        {{"de-DE"}, "XML_de"},
        {{"en-US"}, "XML_en"},
        {{"zh-Hans-CN"}, "XML_ch"},
        {{"zh-CN"}, "XML_ch"},
        {{"zh-SG"}, "XML_ch"},
        {{"zh-Hant-TW"}, "XML_tl"},
        {{"zh-TW"}, "XML_tl"},
        {{"zh-HK"}, "XML_tl"},
        {{"fr-CA"}, "XML_fr"},
        {{"nl-BE"}, "XML_nl"},
        // only the first entry counts
        {{"ja", "de"}, "XML_en"},
        {{"de", "ja"}, "XML_de"},
        {{}, "XML_en"},
        {{""}, "XML_en"},
        {{"xx-YY"}, "XML_en"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(language::ChooseResource(row.preferred), QLatin1String(row.resource))
            << row.preferred.join(',').toStdString();
    }
}

// The rows expect the codeset after '.' and the modifier after '@' to be dropped and '_' to become
// '-'. Chinese regions gain a script (zh_CN becomes zh-Hans-CN, zh_HK becomes zh-Hant-HK). "C",
// "POSIX", their UTF-8 forms and the empty name give an empty tag.
TEST(LanguageChoice, LocaleNamesBecomeLanguageTags) {
    const struct {
        const char* locale;
        const char* tag;
    } rows[] = {
        {"de_DE.UTF-8", "de-DE"},
        {"zh_CN", "zh-Hans-CN"},
        {"zh_TW", "zh-Hant-TW"},
        {"zh_HK.UTF-8", "zh-Hant-HK"},
        {"pt_BR.utf8@euro", "pt-BR"},
        {"fr", "fr"},
        {"C", ""},
        {"POSIX", ""},
        {"C.UTF-8", ""},
        {"", ""},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(language::LocaleToTag(QString::fromUtf8(row.locale)), QString::fromUtf8(row.tag))
            << row.locale;
    }
}

// LANGUAGE is a colon-separated list and, when set, overrides everything, yielding one tag per
// element. Otherwise the first non-empty of LC_ALL, LC_MESSAGES and LANG gives a single tag, and a
// "C" locale gives an empty list.
TEST(LanguageChoice, EnvironmentOrder) {
    const char* vars[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    const struct {
        const char* values[4];
        QStringList expect;
    } rows[] = {
        {{"pt_BR:pt:en", "de_DE.UTF-8", "", "fr_FR"}, {"pt-BR", "pt", "en"}},
        {{"", "de_DE.UTF-8", "it_IT", "fr_FR"}, {"de-DE"}},
        {{"", "", "it_IT.UTF-8", "fr_FR"}, {"it-IT"}},
        {{"", "", "", "zh_TW.UTF-8"}, {"zh-Hant-TW"}},
        {{"", "", "", "C"}, {}},
        {{"", "", "", ""}, {}},
    };
    for (const auto& row : rows) {
        // All four variables are set on every row, so a value from the previous row cannot leak
        // into this one.
        for (int i = 0; i < 4; ++i) qputenv(vars[i], row.values[i]);
        EXPECT_EQ(language::PreferredLanguages(), row.expect) << row.values[3];
    }
    // Unset afterwards so tests later in the binary see no forced language.
    for (const char* v : vars) qunsetenv(v);
}

// Counts of the two signals one parse emitted, filled by Parse's connections.
struct ParseOutcome {
    int refreshes = 0;
    int errors = 0;
};

// Parses a document on the queue's thread, then delivers its events.
ParseOutcome Parse(ParseOperation& op) {
    ParseOutcome out;
    // The lambdas capture out by reference. This is sound only because every delivery happens
    // inside processEvents, before Parse returns.
    QObject::connect(&op, &ParseOperation::reflashLanguage, [&] { ++out.refreshes; });
    QObject::connect(&op, &ParseOperation::parseError, [&] { ++out.errors; });
    {
        OperationQueue<ParseOperation> queue;
        // The no-op deleter lets the queue hold a shared_ptr to an object the caller owns, often
        // on the stack, without deleting it.
        std::shared_ptr<ParseOperation> shared(&op, [](ParseOperation*) {});
        // The queue is a block-scoped object, so it is destroyed at the closing brace, before the
        // event loop is pumped.
        queue.addOperation(shared);
    }
    // Signals emitted on the queue's thread are queued to op's thread, which is the main one. They
    // are counted only here.
    App().processEvents();
    return out;
}

// Each row is a whole document and what it should yield. A later KEY with the same entry replaces
// all of its attributes, so Font is cleared when the later KEY omits it. Element names match only
// in exact case and without a namespace prefix. A root other than LanguageCFG still stores entries
// but emits no refresh. Each closing LanguageCFG emits one refresh, which is why the nested row
// expects 2. An empty document counts as an error.
TEST(ParseOperation, DocumentsBecomeEntries) {
    App();
    const struct {
        const char* name;
        const char* xml;
        int refreshes, errors, entries;
        const char* key;  // an entry to look at
        const char* string;
        const char* font;  // expected Font (nullptr: null)
    } rows[] = {
        {"two NODEs, one name: later wins",
         "<LanguageCFG><NODE><KEY KeyString='a' String='1' Font='F'/></NODE>"
         "<NODE><KEY KeyString='a' String='2'/></NODE></LanguageCFG>",
         1, 0, 1, "a", "2", nullptr},
        {"second KEY replaces all six",
         "<LanguageCFG><NODE><KEY KeyString='a' String='1' Font='F' Size='9'/>"
         "<KEY KeyString='a' String='2'/></NODE></LanguageCFG>",
         1, 0, 1, "a", "2", nullptr},
        {"KEY between NODEs rewrites the stored entry",
         "<LanguageCFG><NODE><KEY KeyString='a' String='1'/></NODE>"
         "<KEY KeyString='renamed' String='3' Font='G'/></LanguageCFG>",
         1, 0, 1, "a", "3", "G"},
        {"other letter case is ignored",
         "<languagecfg><node><KEY KeyString='a' String='1'/></node>"
         "<NODE><Key KeyString='b' String='2'/></NODE></languagecfg>",
         0, 0, 0, "a", nullptr, nullptr},
        {"text content is ignored",
         "<LanguageCFG><NODE>caption<KEY KeyString='a' String='1'>x</KEY></NODE></LanguageCFG>", 1,
         0, 1, "a", "1", nullptr},
        {"malformed: entries before the error stay",
         "<LanguageCFG><NODE><KEY KeyString='a' String='1'/></NODE><NODE><KEY KeyString='b'</NODE>",
         0, 1, 1, "a", "1", nullptr},
        {"another root: no refresh", "<Other><NODE><KEY KeyString='a' String='1'/></NODE></Other>",
         0, 0, 1, "a", "1", nullptr},
        {"NODE without KeyString is skipped",
         "<LanguageCFG><NODE/><NODE><KEY String='x'/></NODE><NODE><KEY KeyString='a' String='1'/>"
         "</NODE></LanguageCFG>",
         1, 0, 1, "a", "1", nullptr},
        {"KEY before any NODE changes nothing",
         "<LanguageCFG><KEY KeyString='a' String='1'/></LanguageCFG>", 1, 0, 0, "a", nullptr,
         nullptr},
        {"several LanguageCFG ends",
         "<r><LanguageCFG/><LanguageCFG><NODE><KEY KeyString='a' "
         "String='1'/></NODE></LanguageCFG></r>",
         2, 0, 1, "a", "1", nullptr},
        {"prefixed names are other names",
         "<x:LanguageCFG xmlns:x='u'><x:NODE><KEY KeyString='a'/></x:NODE></x:LanguageCFG>", 0, 0,
         0, "a", nullptr, nullptr},
        {"empty document is an error", "", 0, 1, 0, "a", nullptr, nullptr},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ParseOperation op(QByteArray(row.xml));
        // hasTable turns true after the parse runs even when it fails, as in the malformed and
        // empty rows.
        EXPECT_FALSE(op.hasTable());
        const ParseOutcome out = Parse(op);
        EXPECT_TRUE(op.hasTable());
        EXPECT_EQ(out.refreshes, row.refreshes);
        EXPECT_EQ(out.errors, row.errors);
        EXPECT_EQ(op.entryCount(), row.entries);
        const auto entry = op.entry(QString::fromUtf8(row.key));
        if (row.string == nullptr) {
            EXPECT_FALSE(entry.has_value());
            continue;
        }
        ASSERT_TRUE(entry.has_value());
        EXPECT_EQ(entry->String, QString::fromUtf8(row.string));
        // An attribute absent from the winning KEY leaves Font null, not merely empty.
        EXPECT_EQ(entry->Font.isNull(), row.font == nullptr) << "absent attributes are cleared";
        if (row.font) {
            EXPECT_EQ(entry->Font, QString::fromUtf8(row.font));
        }
    }
}

TEST(ParseOperation, KeepsItsOwnCopyOfTheBytes) {
    App();
    QByteArray data("<LanguageCFG><NODE><KEY KeyString='a' String='1'/></NODE></LanguageCFG>");
    ParseOperation op(data);
    // Overwriting the caller's array after construction must not change what is parsed: the
    // operation holds its own bytes.
    data.fill('x');
    Parse(op);
    EXPECT_EQ(op.entryCount(), 1);
}

// Parsing follows strtof: leading whitespace is skipped and trailing text such as "pt" is ignored,
// but leading letters give 0. Positive results below 6 rise to 6 ("0.001" and "1" both give 6) and
// results above 48 drop to 48 ("1e30" gives 48). Zero, negative, inf, nan, empty and absent sizes
// all give 0.
TEST(FontNode, SizeIsReadLikeStrtofAndClampedToAReadableRange) {
    const struct {
        const char* size;
        double points;
    } rows[] = {{"12.5", 12.5}, {" 14pt", 14}, {"\t9", 9}, {"pt14", 0},  {"", 0},
                {nullptr, 0},   {"1e1", 10},   {"1", 6},   {"48.5", 48}, {"1e30", 48},
                {"inf", 0},     {"nan", 0},    {"-12", 0}, {"0", 0},     {"0.001", 6}};
    for (const auto& row : rows) {
        FontNode node;
        if (row.size) node.FontSize = QString::fromUtf8(row.size);
        EXPECT_DOUBLE_EQ(node.PointSize(), row.points) << (row.size ? row.size : "(absent)");
    }
}

// The %1 to %9 a text holds, sorted: what the window fills in.
QStringList Placeholders(const QString& text) {
    QStringList found;
    // Stopping at size minus one keeps text[i + 1] in range. "%10" is read as "%1" followed by a
    // '0'.
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == QLatin1Char('%') && text[i + 1] >= QLatin1Char('1') &&
            text[i + 1] <= QLatin1Char('9')) {
            found << text.mid(i, 2);
        }
    }
    // Sorting makes the comparison ignore order, while duplicates survive, so a placeholder
    // repeated or dropped still shows up as a mismatch.
    found.sort();
    return found;
}

// Every KEY of a file must be reachable by its KeyString: the parse keeps one
// KEY per NODE, so a second KEY in a NODE is never translated. Each text
// holds the English text's placeholders, each once, in whatever order its
// language wants them.
TEST(ShippedFiles, EveryKeyOfEveryFileIsReachable) {
    App();
    const char* codes[] = {"en", "ch", "tl", "pt", "de", "ko", "fr", "es", "it", "nl"};
    QStringList englishKeys;
    QHash<QString, QStringList> englishPlaceholders;
    // "en" comes first in codes, so the English keys and placeholders are recorded on the first
    // pass (while englishKeys is still empty) and every later file is compared against them.
    for (const char* code : codes) {
        SCOPED_TRACE(code);
        QFile file(QDir(LANG_DIR).filePath(QStringLiteral("XML_%1.xml").arg(code)));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        QXmlStreamReader xml(bytes);
        QList<QPair<QString, QString>> keys;  // KeyString, String
        // An independent QXmlStreamReader pass collects every KEY in the file, giving a reference
        // against which ParseOperation's table is checked.
        while (!xml.atEnd()) {
            if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == u"KEY") {
                keys.append({xml.attributes().value(QLatin1String("KeyString")).toString(),
                             xml.attributes().value(QLatin1String("String")).toString()});
            }
        }
        ASSERT_FALSE(xml.hasError()) << xml.errorString().toStdString();
        ParseOperation op(bytes);
        Parse(op);
        QStringList names;
        for (const auto& [key, text] : keys) {
            names << key;
            const auto entry = op.entry(key);
            ASSERT_TRUE(entry.has_value()) << key.toStdString() << " cannot be looked up";
            EXPECT_EQ(entry->String, text) << key.toStdString();
            if (englishKeys.isEmpty()) englishPlaceholders.insert(key, Placeholders(text));
            EXPECT_EQ(Placeholders(text), englishPlaceholders.value(key)) << key.toStdString();
        }
        // Equal counts mean no two KEYs in a file share a KeyString and no KEY was dropped.
        EXPECT_EQ(op.entryCount(), keys.size()) << "every KEY its own entry";
        names.sort();
        if (englishKeys.isEmpty()) englishKeys = names;
        EXPECT_EQ(names, englishKeys) << "the same keys as the English file";
    }
}

TEST(ShippedFiles, EveryFileParsesCompletelyAndHoldsTheEightEntries) {
    App();
    const char* codes[] = {"en", "ch", "tl", "pt", "de", "ko", "fr", "es", "it", "nl"};
    const char* names[] = {"List1",   "List2",      "List3",       "Log In",
                           "Refresh", "My storage", "Device List", "Search Time"};
    for (const char* code : codes) {
        SCOPED_TRACE(code);
        QFile file(QDir(LANG_DIR).filePath(QStringLiteral("XML_%1.xml").arg(code)));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        ParseOperation op(file.readAll());
        const ParseOutcome out = Parse(op);
        EXPECT_EQ(out.refreshes, 1);
        EXPECT_EQ(out.errors, 0);
        EXPECT_GT(op.entryCount(), 4) << "the refresh would raise the alert";
        for (const char* name : names) {
            const auto entry = op.entry(QString::fromUtf8(name));
            ASSERT_TRUE(entry.has_value()) << name;
            EXPECT_FALSE(entry->String.isEmpty()) << name;
            // A positive PointSize means each entry carries a Size that parses into the clamped
            // range.
            EXPECT_GT(entry->PointSize(), 0.0) << name;
        }
    }
}

TEST(ParseOperation, ReadsDuringTheParseNeverOverlapInsertions) {
    // Run under the thread sanitizer: the countdown reads the table on the UI
    // thread while the parse thread fills it.
    App();
    QByteArray xml("<LanguageCFG>");
    // 3000 nodes cycle through 50 keys, k0 to k49. Together with "Search Time" this makes the 51
    // entries expected below. "Search Time" comes last, so the loop keeps reading while the parse
    // is still inserting.
    for (int i = 0; i < 3000; ++i) {
        xml += "<NODE><KEY KeyString='k" + QByteArray::number(i % 50) + "' String='v" +
               QByteArray::number(i) + "'/></NODE>";
    }
    xml += "<NODE><KEY KeyString='Search Time' String='left'/></NODE></LanguageCFG>";
    auto op = std::make_shared<ParseOperation>(xml);
    OperationQueue<ParseOperation> queue;
    // The queue shares ownership of op through the shared_ptr, so it may run on the worker thread
    // while this thread polls.
    queue.addOperation(op);
    int reads = 0;
    while (!op->entry(QStringLiteral("Search Time")).has_value()) {
        (void)op->entry(QStringLiteral("k7"));
        ++reads;
    }
    // Seeing the last entry does not prove the operation has finished, so the test waits before
    // checking the count.
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(op->entryCount(), 51);
    // At least one read must have happened before "Search Time" appeared, so reads really
    // overlapped the insertions.
    EXPECT_GT(reads, 0);
}

}  // namespace

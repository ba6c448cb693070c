/*
 * Parses one copied XML buffer, once, into a table of FontNode entries keyed by KeyString. main()
 * clears the table under tableMutex and runs an XmlPushParser with this object as its delegate, so
 * the callbacks below run inside main(): a NODE start begins a node, a KEY fills it from its
 * attributes, and the NODE end stores it. The readers take the same mutex as every write to the
 * table.
 */
#include "ParseOperation.h"
#include "LogCategories.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMetaObject>
#include <QtGlobal>

#include "MainThread.h"

const char* const kReflashLanguage = "AddEarthquakesNotif";
const char* const kEarthquakesErrorNotif = "EarthquakeErrorNotif";
const char* const kEarthquakesMsgErrorKey = "EarthquakesMsgErrorKey";

// The pointer-and-size constructor copies the bytes, so the buffer is not shared with the caller's
// QByteArray.
ParseOperation::ParseOperation(const QByteArray& data)
    : earthquakeData(QByteArray(data.constData(), data.size())) {}

void ParseOperation::main() {
    if (ran) return;
    ran = true;
    {
        QMutexLocker lock(&tableMutex);
        // The table exists, empty, before parsing starts: hasTable() is true while entryCount()
        // can still be 0.
        currentParseBatchDic.clear();
        tableCreated = true;
    }
    XmlPushParser parser(earthquakeData, this);
    // The parser's boolean result is not used; failures arrive through parseErrorOccurred.
    parser.parse();
}

bool ParseOperation::hasTable() const {
    QMutexLocker lock(&tableMutex);
    return tableCreated;
}

std::optional<FontNode> ParseOperation::entry(const QString& name) const {
    QMutexLocker lock(&tableMutex);
    const auto it = currentParseBatchDic.constFind(name);
    if (it == currentParseBatchDic.constEnd()) return std::nullopt;
    return **it;
}

int ParseOperation::entryCount() const {
    QMutexLocker lock(&tableMutex);
    return static_cast<int>(currentParseBatchDic.size());
}

void ParseOperation::didStartElement(const QString& name, const XmlAttributes& attributes) {
    if (name == QLatin1String("NODE")) {
        currentEarthquakeObject = std::make_shared<FontNode>();
    } else if (name == QLatin1String("KEY")) {
        qCInfo(lcWindow, "KEY1=%s", qUtf8Printable(name));
        if (!currentEarthquakeObject) return;  // a KEY before any NODE changes nothing
        // The entry may already be stored (a KEY after its NODE ended): write
        // under the table's lock.
        QMutexLocker lock(&tableMutex);
        FontNode& node = *currentEarthquakeObject;
        // A missing attribute gives a null QString; a null KeyString makes didEndElement drop the
        // node, and a second KEY in the same NODE overwrites all six fields.
        node.KeyString = attributes.value(QStringLiteral("KeyString"));
        node.String = attributes.value(QStringLiteral("String"));
        node.Font = attributes.value(QStringLiteral("Font"));
        node.FontColor = attributes.value(QStringLiteral("Color"));
        node.FontSize = attributes.value(QStringLiteral("Size"));
        node.FontOffset = attributes.value(QStringLiteral("Offset"));
    }
}

void ParseOperation::didEndElement(const QString& name) {
    if (name == QLatin1String("NODE")) {
        if (!currentEarthquakeObject) return;
        QMutexLocker lock(&tableMutex);
        // An entry without a name cannot be looked up: it is not stored.
        if (currentEarthquakeObject->KeyString.isNull()) return;
        // A later NODE with the same KeyString replaces the stored entry: the last one in the
        // document wins.
        currentParseBatchDic.insert(currentEarthquakeObject->KeyString, currentEarthquakeObject);
    } else if (name == QLatin1String("LanguageCFG")) {
        RunOnMainThread(this, [this] { emit reflashLanguage(); });
    }
}

void ParseOperation::parseErrorOccurred(const XmlParseError& error) {
    if (error.code == XmlParseError::kDelegateAborted) return;
    // The error is captured by value because the reference ends when this call returns.
    RunOnMainThread(this, [this, error] { handleEarthquakesError(error); });
}

void ParseOperation::handleEarthquakesError(const XmlParseError& error) {
    emit parseError(error.message);
}

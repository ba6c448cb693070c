// The background parse of one language file into the entry table.
//
// Threads: created and queued on the UI thread; main() runs once on the
// operation queue's thread and is the only writer of the table and of every
// FontNode. The table is guarded by a mutex, so the UI thread's reads (the
// countdown every second, the caption refresh) never overlap an insertion.
// Events are raised on the UI thread: reflashLanguage (kReflashLanguage) at
// the end of each "LanguageCFG" element, parseError (kEarthquakesErrorNotif)
// for a parse error other than an aborted parse.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

#include "FontNode.h"
#include "XmlPushParser.h"

extern const char* const kReflashLanguage;         // "AddEarthquakesNotif"
extern const char* const kEarthquakesErrorNotif;   // "EarthquakeErrorNotif"
extern const char* const kEarthquakesMsgErrorKey;  // "EarthquakesMsgErrorKey"

class ParseOperation : public QObject, public XmlParserDelegate {
    Q_OBJECT
public:
    // Keeps a private copy of the file's bytes; nothing else happens yet.
    explicit ParseOperation(const QByteArray& data);

    // Runs the parse (once; a second call does nothing).
    void main();

    // True once main() has created the table.
    bool hasTable() const;
    // A copy of the entry stored under `name`, if any.
    std::optional<FontNode> entry(const QString& name) const;
    // Number of stored entries (0 before main()).
    int entryCount() const;

    // XmlParserDelegate, called on the parse thread in document order.
    void didStartElement(const QString& name, const XmlAttributes& attributes) override;
    void didEndElement(const QString& name) override;
    void parseErrorOccurred(const XmlParseError& error) override;

signals:
    // Raised on the UI thread.
    void reflashLanguage();
    void parseError(const QString& message);

private:
    void handleEarthquakesError(const XmlParseError& error);

    const QByteArray earthquakeData;
    std::shared_ptr<FontNode> currentEarthquakeObject;  // the entry under construction

    mutable QMutex tableMutex;  // guards the table and every stored FontNode
    bool tableCreated = false;
    QHash<QString, std::shared_ptr<FontNode>> currentParseBatchDic;
    bool ran = false;
};

// What the window tells of problems, in the user's language: the status line
// below the table (one message at a time, the most pressing; every message
// in its tooltip; selectable) and, when a search phase ends with no row, the
// note on the empty table that says why that may be and what to do (the
// firewall's ports from the table of sources, as the terminal says them).
// A new message is also said to screen readers (SetAnnounce).
// Which problems there are is Notices' (startup/); this only renders them.
//
// Threads: the UI thread. Ownership: the note is a child of the table's
// viewport; the status field belongs to the window.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

#include "finder/SourceTable.h"
#include "startup/Notices.h"

class QLabel;
class QTableView;

class StatusLine {
public:
    // The language file's text for a key, else the English given.
    using Caption = std::function<QString(const char* key, const QString& english)>;
    // `field` may be null (no status line).
    StatusLine(QLabel* field, QTableView* table, Caption caption);

    // The status line: what could not start, the settings' and the memory's
    // problems, the log's, then the sources' (news, not alarms); each once.
    void Show(const Notices& notices, const QString& settings, const QStringList& memory);
    // The note on the empty table: shown while `empty`.
    void ShowEmpty(bool empty, const Notices& notices, const finder::FirewallPorts& firewall);
    // Its accessible name, in the user's language.
    void Retranslate();
    // From now on each Show says its message to screen readers (Announcer)
    // when it differs from the one said last; the first Show says the one it
    // shows. Set once the captions are in the user's language, so that a
    // message is not said twice, in English and again translated.
    void SetAnnounce(std::function<void(const QString&)> say) { announce_ = std::move(say); }

    // A problem's remedy in the user's language (English where the language
    // file lacks it).
    QString RemedyText(const StartProblem& problem) const;

private:
    QLabel* field_;
    QLabel* note_;
    Caption caption_;
    std::function<void(const QString&)> announce_;
    QString said_;  // the message last announced
};

// What the window tells the user below the table, in the user's language:
//  - the status line (one message at a time, the most pressing; every
//    message in its tooltip; selectable): why nothing can search (no
//    network) first, then what could not start, the settings' and the
//    memory's problems, the log's, then the sources' news;
//  - over it for a while, what came of something the user just did (a
//    wake-up sent, a box forgotten, a page no program opens), with at most
//    one button that acts on it (Undo, Copy address);
//  - when a search phase ends with no row, the note on the empty table that
//    says why that may be and what to do: with no network only that;
//    otherwise the firewall's ports from the table of sources, as the
//    terminal says them.
// Each new message of the status line is also said to screen readers
// (SetAnnounce).
// Which problems there are is Notices' (startup/); this only renders them.
//
// Threads: the UI thread. Ownership: the note and the message's timer are
// children of the table's viewport and the field; the field and the button
// belong to the window.
#pragma once

#include <QKeySequence>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "finder/SourceTable.h"
#include "startup/Notices.h"

class QAbstractButton;
class QLabel;
class QTableView;
class QTimer;

// `text` with each %1 to %9 replaced by that field, in one pass: a field that
// holds "%2" (a name from the LAN) stays text. Pure.
QString FillFields(const QString& text, const QStringList& fields);

class StatusLine {
public:
    // The language file's text for a key, else the English given.
    using Caption = std::function<QString(const char* key, const QString& english)>;
    // What a message's button does, and its caption and keys.
    struct Action {
        QString caption;
        std::function<void()> run;
        QKeySequence keys;  // empty: none
    };
    // `field` and `button` may be null (no status line).
    StatusLine(QLabel* field, QAbstractButton* button, QTableView* table, Caption caption);

    // The status line: what holds now (see above); each message once.
    void Show(const Notices& notices, const QString& settings, const QStringList& memory);
    // A message over the status line for `shown`, then the status line
    // again; with `action`, its button, which runs it once and ends the
    // message. A new message replaces the one shown.
    void Tell(const QString& text, std::optional<Action> action, std::chrono::milliseconds shown);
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
    void Render();
    void EndMessage();

    QLabel* field_;
    QAbstractButton* button_;
    QLabel* note_;
    QTimer* timer_;  // the message's time; a child of the note
    Caption caption_;
    std::function<void(const QString&)> announce_;
    QString said_;       // the message last announced
    QStringList notes_;  // the status line's messages, most pressing first
    QString message_;    // "" when none is shown
    std::optional<Action> action_;
};

// A row's details in the window: what the box's file service offers a guest
// (finder::FileOffer, asked by details/ only when this opens): the shares,
// each opened as smb://IP/SHARE with the desktop's handler, the highest
// dialect, a warning when the box still accepts SMB1, why there are no
// shares when there are none, and how many the box listed when the list is
// cut. The answer is also said to screen readers (Announcer), the first
// kSharesSaid shares by name; the list names its items.
//
// Threads: the UI thread; the controller asks the box on a thread of its own
// and hands the answer to showOffer. Ownership: a child of the window,
// deleted when closed.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <cstddef>
#include <functional>
#include <string>

#include "finder/Row.h"

class Announcer;
class QLabel;
class QListWidget;
class QPushButton;

class DetailsDialog : public QDialog {
    Q_OBJECT
public:
    // The language file's text for a key, else the English given.
    using Caption = std::function<QString(const char* key, const QString& english)>;
    // `open` opens a share's URL (the desktop's handler).
    DetailsDialog(const QString& ip, const QString& host, Caption caption,
                  std::function<void(const QUrl&)> open, QWidget* parent);

    // What the box answered; `servesFiles` false: it offers no file sharing
    // and was not asked.
    void showOffer(const finder::FileOffer& offer, bool servesFiles);

    // How many shares the answer said to screen readers names at most.
    static constexpr int kSharesSaid = 10;

    // smb://IP/NAME with the name percent-encoded (a name from the network
    // cannot add a path, a query or another host); invalid for an address
    // that cannot be a device's. Pure.
    static QUrl ShareUrl(const QString& ip, const std::string& name);

    // The words for a share list that shows `shown` of the offer's shares:
    // how many the box listed and how many are shown ("2,000 shares; 1,000
    // shown"), or that the listing was cut off; "" when the list is whole.
    // Numbers in the user's locale. Pure.
    static QString CutNote(const finder::FileOffer& offer, size_t shown, const Caption& caption);

    // What a row's tooltip says of the offer (plain text, escaped, one line
    // each): the shares a guest may open, at most kTipShares of them, with
    // the cut's note when the list is cut, and the SMB1 warning. Pure.
    static constexpr size_t kTipShares = 10;
    static QStringList TipLines(const finder::FileOffer& offer, const Caption& caption);

private:
    void openCurrent();

    QString ip_;
    Caption caption_;
    std::function<void(const QUrl&)> open_;
    QLabel* status_;
    QLabel* dialect_;
    QLabel* warning_;
    QLabel* cut_;
    QListWidget* shares_;
    QPushButton* openButton_;
    Announcer* announcer_;  // tells screen readers what the box answered
};

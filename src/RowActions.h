// The ways to act on the table's selected row besides the buttons and the
// double click: Return opens its page, Ctrl+C copies its address, and a context
// menu (right click, the Menu key, Shift+F10) offers Open page, Open share,
// Copy address, Copy all fields, Details, and for a remembered box Wake (one
// that did not answer) and Forget. The menu bar's Device menu offers the same
// entries, kept in step with the selection (Refresh), so that the keyboard
// (its access key, F10) and a screen reader reach them without a pointer; a
// screen reader sees each entry, and whether it is on, without opening it.
// Opening follows the buttons' rule (whyNotOpen): a disabled menu entry says
// why in its tooltip.
//
// Threads: the UI thread. Ownership: a child of the table; the handlers
// belong to the caller (the controller), which outlives the table; the
// Device menu belongs to the menu bar.
#pragma once

#include <QKeySequence>
#include <QObject>
#include <QString>
#include <functional>
#include <vector>

class QAction;
class QMenu;
class QMenuBar;
class QPoint;
class QTableView;

class RowActions : public QObject {
    Q_OBJECT
public:
    struct Handlers {
        std::function<void()> openPage;
        std::function<void()> openShare;
        std::function<void()> copyAddress;
        std::function<void()> copyAllFields;
        // What the box offers a guest (DetailsDialog): asks it.
        std::function<void()> showDetails;
        // Whether a row is selected (the menu's actions need one).
        std::function<bool()> hasRow;
        // The menu's captions, in the user's language.
        std::function<QString(const char* key, const QString& english)> caption;
        // Why the selected row cannot be opened now ("" when it can): the one
        // rule of the buttons, for Return and the menu too.
        std::function<QString()> whyNotOpen;
        // The same for the row's share.
        std::function<QString()> whyNotOpenShare;
        // Why the selected row's box cannot be asked for its details now
        // ("" when it can): a rule of its own, not the page's or the share's.
        std::function<QString()> whyNoDetails;
        // The memory of boxes: wake the selected box, forget it, and whether
        // each applies to it (may be empty: never).
        std::function<void()> wake;
        std::function<void()> forget;
        std::function<bool()> canWake;
        std::function<bool()> canForget;
    };

    RowActions(QTableView* table, Handlers handlers);

    // The menu as it would show now (tests).
    void showMenuAt(const QPoint& globalPos);

    // The Device menu, first on `bar`; its entries' keys only act while it is
    // open (the table keeps Return and Ctrl+C).
    QMenu* addBarMenu(QMenuBar* bar);
    // The Device menu's captions, and which of its entries are shown and on,
    // as the language and the selected row say now.
    void Refresh();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // One entry of both menus.
    struct Entry {
        const char* key;
        const char* english;
        QKeySequence shortcut;
        std::function<void()> handler;
        // Why it is off for the selected row ("" when on); empty: it needs
        // only a row.
        std::function<QString()> whyNot;
        // Whether it is offered for the selected row at all; empty: always.
        std::function<bool()> applies;
    };
    std::vector<Entry> entries() const;
    // `action` as `entry` is for the selected row now (`row`: one is
    // selected); false when the entry is not offered for it.
    bool apply(QAction* action, const Entry& entry, bool row) const;

    QTableView* table_;
    Handlers handlers_;
    QMenu* barMenu_ = nullptr;
    std::vector<QAction*> barActions_;  // in the order of entries()
};

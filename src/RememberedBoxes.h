// The window's remembered boxes: the View menu's "Show devices not found",
// the listing of the rows found with their MACs and, while that is on, the
// remembered boxes that did not answer after them; a phase's rows
// remembered; Wake, Forget and its Undo (Restore) of a remembered box; and
// the memory's problems, each kept once for the status line.
//
// Threads: the UI thread. Ownership: the actions belong to the window's menu
// bar (or to this object when the window has no layout); the listing and its
// state file are this object's.
#pragma once

#include <QObject>
#include <QStringList>
#include <optional>
#include <vector>

#include "finder/Row.h"
#include "known/Listing.h"
#include "known/Wake.h"

class QAction;
class QWidget;

class RememberedBoxes : public QObject {
    Q_OBJECT
public:
    explicit RememberedBoxes(QObject* parent = nullptr);

    // The View menu on `window`'s layout (a menu bar of its own); without a
    // layout, a detached action.
    void addViewMenu(QWidget* window);
    QAction* showAbsentAction() const { return showAbsent_; }
    QAction* viewMenuAction() const { return viewMenu_; }

    // The rows found now as the table lists them (known::Listing).
    std::vector<finder::Row> Rows(std::vector<finder::Row> found) const;
    // A phase's rows, remembered.
    void Remember(std::vector<finder::Row> found);
    // What a box answered when its details were asked: listed with its row.
    void Offered(const finder::Row& asked);
    // The remembered box with this MAC, if any.
    std::optional<known::Entry> Find(const QString& mac) const;
    // Sends the magic packet on the box's LAN (known::WakeBox); what came of
    // it (logged in the words both front ends use, known::SayWake).
    known::WakeOutcome Wake(const known::Entry& box) const;
    void Forget(const known::Entry& box);
    // Puts a forgotten box back as it was (its Undo).
    void Restore(const known::Entry& box);
    // The neighbour table the listing reads MACs from (tests give their own).
    void SetNeighbours(known::Listing::Neighbours neighbours);

    // The memory's problems so far, each once, for people.
    const QStringList& problems() const { return problems_; }

signals:
    // The View toggle changed what the table lists, a box was forgotten or
    // restored, or a box's offer came.
    void listChanged();
    // A new problem of the memory (problems()).
    void problemsChanged();

private:
    void takeProblems();

    known::Listing listing_;
    QAction* showAbsent_ = nullptr;
    QAction* viewMenu_ = nullptr;
    QStringList problems_;
};

/*
 * Wraps a known::Listing for the window. The constructor and SetNeighbours build the listing from
 * the default directory. After construction, Remember, Forget, Restore and SetNeighbours,
 * takeProblems moves the listing's new problems into problems_ and emits problemsChanged. Rows
 * reads the View action's check state; before addViewMenu there is no action, so it passes false.
 */
#include "RememberedBoxes.h"

#include <QAction>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QWidget>

#include "known/Wake.h"
#include "netcommon/LocalInterfaces.h"
#include "netcommon/SafeText.h"
#include "src/language/LogCategories.h"

RememberedBoxes::RememberedBoxes(QObject* parent)
    : QObject(parent), listing_(known::DefaultDirectory()) {
    takeProblems();
}

void RememberedBoxes::addViewMenu(QWidget* window) {
    // Without a layout there is nowhere to put a menu bar, so the toggle is a lone action owned by
    // this object, still checkable and still emitting listChanged.
    if (window == nullptr || window->layout() == nullptr) {
        showAbsent_ = new QAction(this);
    } else {
        auto* bar = new QMenuBar(window);
        bar->setObjectName(QStringLiteral("menuBar"));
        window->layout()->setMenuBar(bar);
        QMenu* view = bar->addMenu(QStringLiteral("View"));
        viewMenu_ = view->menuAction();
        showAbsent_ = view->addAction(QStringLiteral("Show devices not found"));
    }
    showAbsent_->setObjectName(QStringLiteral("showAbsentAction"));
    showAbsent_->setCheckable(true);
    // Checked from the start, so Rows passes true until the user unchecks it.
    showAbsent_->setChecked(true);
    connect(showAbsent_, &QAction::toggled, this, [this](bool) { emit listChanged(); });
}

std::vector<finder::Row> RememberedBoxes::Rows(std::vector<finder::Row> found) const {
    const bool absent = showAbsent_ != nullptr && showAbsent_->isChecked();
    return listing_.Rows(std::move(found), absent);
}

// The memory reads the neighbour table that the boxes' answers filled.
void RememberedBoxes::Remember(std::vector<finder::Row> found) {
    listing_.Remember(std::move(found), known::Now());
    takeProblems();
}

void RememberedBoxes::Offered(const finder::Row& asked) {
    listing_.Offered({asked});
    emit listChanged();
}

std::optional<known::Entry> RememberedBoxes::Find(const QString& mac) const {
    if (mac.isEmpty()) return std::nullopt;
    const std::string wanted = mac.toStdString();
    // A linear scan comparing the MAC text exactly; an empty MAC returns early and never matches.
    for (const known::Entry& e : listing_.Remembered()) {
        if (e.mac == wanted) return e;
    }
    return std::nullopt;
}

known::WakeOutcome RememberedBoxes::Wake(const known::Entry& box) const {
    const known::WakeOutcome outcome = known::WakeBox(box, LocalAddresses());
    qCInfo(lcWindow).noquote() << QString::fromStdString("wake: " +
                                                         known::SayWake(box, outcome).terminal);
    return outcome;
}

void RememberedBoxes::Forget(const known::Entry& box) {
    listing_.Forget({box.mac});
    takeProblems();
    emit listChanged();
}

void RememberedBoxes::Restore(const known::Entry& box) {
    listing_.Restore({box});
    takeProblems();
    emit listChanged();
}

void RememberedBoxes::SetNeighbours(known::Listing::Neighbours neighbours) {
    // Replaces the listing made in the constructor with one built from the default directory and
    // the given neighbours.
    listing_ = known::Listing(known::DefaultDirectory(), std::move(neighbours));
    takeProblems();
}

void RememberedBoxes::takeProblems() {
    const std::vector<std::string> problems = listing_.TakeProblems();
    // Each problem passes through SafeText before it is kept and logged; the signal fires once per
    // batch, not once per problem.
    if (problems.empty()) return;
    for (const std::string& p : problems) {
        problems_ << QString::fromStdString(SafeText(p));
        qCWarning(lcWindow).noquote() << problems_.back();
    }
    emit problemsChanged();
}

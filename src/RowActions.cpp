/*
 * Builds one table of entries (entries()) that serves two menus: a context menu made fresh on each
 * request and a lasting Device menu on the menu bar. apply() sets an action's caption, enabled
 * state and tooltip from the entry's rules, and returns whether the entry is offered at all. The
 * popup drops entries that are not offered, while the bar menu hides them in Refresh, which runs
 * before each opening. An event filter on the table and its viewport turns right clicks, the Menu
 * key, Shift+F10, Return and Ctrl+C into these actions.
 */
#include "RowActions.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QTableView>

RowActions::RowActions(QTableView* table, Handlers handlers)
    : QObject(table), table_(table), handlers_(std::move(handlers)) {
    table_->installEventFilter(this);
    table_->viewport()->installEventFilter(this);
}

namespace {

// An entry offered only where `applies` says so; never without it.
std::function<bool()> Offered(const std::function<bool()>& applies) {
    // An empty predicate yields false instead of being called; `applies` is copied into the
    // lambda.
    return [applies] { return applies && applies(); };
}

}  // namespace

std::vector<RowActions::Entry> RowActions::entries() const {
    return {
        {"Menu Open Page",
         "&Open page",
         QKeySequence(Qt::Key_Return),
         handlers_.openPage,
         handlers_.whyNotOpen,
         {}},
        {"Menu Open Share",
         "Open &share",
         QKeySequence(),
         handlers_.openShare,
         handlers_.whyNotOpenShare,
         {}},
        {"Menu Copy Address", "&Copy address", QKeySequence::Copy, handlers_.copyAddress, {}, {}},
        {"Menu Copy All", "Copy &all fields", QKeySequence(), handlers_.copyAllFields, {}, {}},
        {"Menu Details",
         "&Details…",
         QKeySequence(),
         handlers_.showDetails,
         handlers_.whyNoDetails,
         {}},
        {"Menu Wake", "&Wake", QKeySequence(), handlers_.wake, {}, Offered(handlers_.canWake)},
        {"Menu Forget",
         "&Forget",
         QKeySequence(),
         handlers_.forget,
         {},
         Offered(handlers_.canForget)},
    };
}

bool RowActions::apply(QAction* action, const Entry& entry, bool row) const {
    action->setText(handlers_.caption(entry.key, QString::fromUtf8(entry.english)));
    // With no applies rule an entry is always offered; with one, only when a row is selected and
    // the rule says yes. Example: with no row, Wake is not offered, but Details is offered and
    // disabled.
    const bool offered = !entry.applies || (row && entry.applies());
    // whyNot is asked only while a row is selected; a non-empty answer disables the entry and
    // becomes its tooltip.
    const QString whyNot = row && entry.whyNot ? entry.whyNot() : QString();
    action->setEnabled(row && whyNot.isEmpty());
    action->setToolTip(whyNot);
    return offered;
}

void RowActions::showMenuAt(const QPoint& globalPos) {
    auto* menu = new QMenu(table_);
    // Deleted on close, so menus built on each request do not pile up.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setObjectName(QStringLiteral("rowMenu"));
    menu->setAccessibleName(handlers_.caption("Menu Row", QStringLiteral("Device")));
    menu->setToolTipsVisible(true);
    const bool row = handlers_.hasRow();
    for (const Entry& entry : entries()) {
        auto* action = new QAction(menu);
        if (!apply(action, entry, row)) {
            delete action;
            continue;
        }
        action->setShortcut(entry.shortcut);
        menu->addAction(action);
        QObject::connect(action, &QAction::triggered, this,
                         [handler = entry.handler] { handler(); });
    }
    menu->popup(globalPos);
}

QMenu* RowActions::addBarMenu(QMenuBar* bar) {
    barMenu_ = new QMenu(bar);
    barMenu_->setObjectName(QStringLiteral("deviceMenu"));
    barMenu_->setToolTipsVisible(true);
    const QList<QAction*> before = bar->actions();
    // Inserted before the bar's first menu, or appended to an empty bar, so Device comes first.
    bar->insertMenu(before.isEmpty() ? nullptr : before.first(), barMenu_);
    for (const Entry& entry : entries()) {
        QAction* action = barMenu_->addAction(QString());
        action->setShortcut(entry.shortcut);
        // Shown in the menu, acting only while it is open: Return and Ctrl+C
        // in the window stay the table's and the buttons'.
        action->setShortcutContext(Qt::WidgetShortcut);
        // The rule again when it is chosen: the selection may have changed
        // since the entry was last refreshed.
        QObject::connect(action, &QAction::triggered, this, [this, entry] {
            const bool row = handlers_.hasRow();
            if (row && (!entry.whyNot || entry.whyNot().isEmpty()) &&
                (!entry.applies || entry.applies())) {
                entry.handler();
            }
        });
        barActions_.push_back(action);
    }
    // Refreshing on aboutToShow keeps captions, visibility and enabled states current each time
    // the menu opens.
    connect(barMenu_, &QMenu::aboutToShow, this, &RowActions::Refresh);
    Refresh();
    return barMenu_;
}

void RowActions::Refresh() {
    if (barMenu_ == nullptr) return;
    barMenu_->setTitle(handlers_.caption("Menu Bar Device", QStringLiteral("&Device")));
    const bool row = handlers_.hasRow();
    const std::vector<Entry> all = entries();
    // Bounded by both sizes; index i pairs each action with its entry because barActions_ follows
    // entries() order.
    for (size_t i = 0; i < all.size() && i < barActions_.size(); ++i) {
        barActions_[i]->setVisible(apply(barActions_[i], all[i], row));
    }
}

bool RowActions::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ContextMenu) {
        auto* menuEvent = static_cast<QContextMenuEvent*>(event);
        QPoint at = menuEvent->globalPos();
        // Only a mouse click on the viewport moves the selection; a click outside any row keeps
        // the current one.
        if (menuEvent->reason() == QContextMenuEvent::Mouse && watched == table_->viewport()) {
            // The row under the pointer becomes the selected one.
            const QModelIndex index = table_->indexAt(menuEvent->pos());
            if (index.isValid()) table_->selectRow(index.row());
        } else {
            // From the keyboard: at the selected row, else the table's corner.
            const QModelIndexList selected = table_->selectionModel()->selectedRows();
            // The corner is used unless exactly one row is selected, for example when none or
            // several are.
            const QRect rect =
                selected.size() == 1 ? table_->visualRect(selected.first()) : QRect();
            at = table_->viewport()->mapToGlobal(rect.isValid() ? rect.center() : QPoint(8, 8));
        }
        showMenuAt(at);
        return true;
    }
    // Keys are handled only on the table itself, not on its viewport.
    if (watched != table_) return QObject::eventFilter(watched, event);
    if (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool copy = key->matches(QKeySequence::Copy);
        const bool open = (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
                          key->modifiers() == Qt::NoModifier;
        const bool menu = key->key() == Qt::Key_Menu ||
                          (key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier);
        if (!copy && !open && !menu) return false;
        // Accepting the override stops a window-wide shortcut from taking the key, so it arrives
        // as a KeyPress, where the action runs.
        if (event->type() == QEvent::ShortcutOverride) {
            event->accept();  // ours, not a window-wide shortcut's
            return true;
        }
        if (copy) handlers_.copyAddress();
        // Return follows the buttons' rule: nothing happens while whyNotOpen gives a reason.
        if (open && handlers_.whyNotOpen().isEmpty()) handlers_.openPage();
        if (menu) {
            // Goes through the keyboard branch above, so the menu opens at the selected row or at
            // the corner.
            QContextMenuEvent keyboard(QContextMenuEvent::Keyboard, QPoint(), QPoint());
            eventFilter(table_, &keyboard);
        }
        return true;
    }
    return false;
}

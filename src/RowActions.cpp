#include "RowActions.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMenu>
#include <QTableView>

RowActions::RowActions(QTableView* table, Handlers handlers)
    : QObject(table), table_(table), handlers_(std::move(handlers)) {
    table_->installEventFilter(this);
    table_->viewport()->installEventFilter(this);
}

void RowActions::showMenuAt(const QPoint& globalPos) {
    auto* menu = new QMenu(table_);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setObjectName(QStringLiteral("rowMenu"));
    menu->setAccessibleName(handlers_.caption("Menu Row", QStringLiteral("Device")));
    menu->setToolTipsVisible(true);
    const bool row = handlers_.hasRow();
    const QString whyNotPage = row ? handlers_.whyNotOpen() : QString();
    const QString whyNotShare = row ? handlers_.whyNotOpenShare() : QString();
    const QString whyNoDetails = row ? handlers_.whyNoDetails() : QString();
    const struct {
        const char* key;
        const char* english;
        QKeySequence shortcut;
        const std::function<void()>* handler;
        const QString* whyNot;  // null: needs only a row
    } items[] = {
        {"Menu Open Page", "&Open page", QKeySequence(Qt::Key_Return), &handlers_.openPage,
         &whyNotPage},
        {"Menu Open Share", "Open &share", QKeySequence(), &handlers_.openShare, &whyNotShare},
        {"Menu Copy Address", "&Copy address", QKeySequence::Copy, &handlers_.copyAddress, nullptr},
        {"Menu Copy All", "Copy &all fields", QKeySequence(), &handlers_.copyAllFields, nullptr},
        {"Menu Details", "&Details…", QKeySequence(), &handlers_.showDetails, &whyNoDetails},
    };
    for (const auto& item : items) {
        QAction* action =
            menu->addAction(handlers_.caption(item.key, QString::fromUtf8(item.english)));
        action->setShortcut(item.shortcut);
        const bool refused = item.whyNot != nullptr && !item.whyNot->isEmpty();
        action->setEnabled(row && !refused);
        if (refused) action->setToolTip(*item.whyNot);
        const std::function<void()> handler = *item.handler;
        QObject::connect(action, &QAction::triggered, this, [handler] { handler(); });
    }
    const struct {
        const char* key;
        const char* english;
        const std::function<bool()>* applies;
        const std::function<void()>* handler;
    } remembered[] = {
        {"Menu Wake", "Wake", &handlers_.canWake, &handlers_.wake},
        {"Menu Forget", "Forget", &handlers_.canForget, &handlers_.forget},
    };
    for (const auto& item : remembered) {
        if (!row || !*item.applies || !(*item.applies)()) continue;
        QAction* action =
            menu->addAction(handlers_.caption(item.key, QString::fromUtf8(item.english)));
        const std::function<void()> handler = *item.handler;
        QObject::connect(action, &QAction::triggered, this, [handler] { handler(); });
    }
    menu->popup(globalPos);
}

bool RowActions::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ContextMenu) {
        auto* menuEvent = static_cast<QContextMenuEvent*>(event);
        QPoint at = menuEvent->globalPos();
        if (menuEvent->reason() == QContextMenuEvent::Mouse && watched == table_->viewport()) {
            // The row under the pointer becomes the selected one.
            const QModelIndex index = table_->indexAt(menuEvent->pos());
            if (index.isValid()) table_->selectRow(index.row());
        } else {
            // From the keyboard: at the selected row, else the table's corner.
            const QModelIndexList selected = table_->selectionModel()->selectedRows();
            const QRect rect =
                selected.size() == 1 ? table_->visualRect(selected.first()) : QRect();
            at = table_->viewport()->mapToGlobal(rect.isValid() ? rect.center() : QPoint(8, 8));
        }
        showMenuAt(at);
        return true;
    }
    if (watched != table_) return QObject::eventFilter(watched, event);
    if (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool copy = key->matches(QKeySequence::Copy);
        const bool open = (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
                          key->modifiers() == Qt::NoModifier;
        const bool menu = key->key() == Qt::Key_Menu ||
                          (key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier);
        if (!copy && !open && !menu) return false;
        if (event->type() == QEvent::ShortcutOverride) {
            event->accept();  // ours, not a window-wide shortcut's
            return true;
        }
        if (copy) handlers_.copyAddress();
        if (open && handlers_.whyNotOpen().isEmpty()) handlers_.openPage();
        if (menu) {
            QContextMenuEvent keyboard(QContextMenuEvent::Keyboard, QPoint(), QPoint());
            eventFilter(table_, &keyboard);
        }
        return true;
    }
    return false;
}

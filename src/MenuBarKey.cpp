/*
 * Binds F10 on a window to open its menu bar's first visible, enabled menu.
 */
#include "MenuBarKey.h"

#include <QAction>
#include <QMenuBar>
#include <QPointer>
#include <QShortcut>

void OpenMenuBarOnF10(QWidget* window, QMenuBar* bar) {
    auto* key = new QShortcut(QKeySequence(Qt::Key_F10), window);
    // The guard pointer turns null once the bar is deleted, while the shortcut lives on as the
    // window's child.
    QObject::connect(key, &QShortcut::activated, bar, [bar = QPointer<QMenuBar>(bar)] {
        if (bar == nullptr) return;
        for (QAction* menu : bar->actions()) {
            if (!menu->isVisible() || !menu->isEnabled()) continue;
            bar->setActiveAction(menu);  // opens it, the keyboard in it
            return;
        }
    });
}

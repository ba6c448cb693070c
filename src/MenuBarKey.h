// F10 opens a window's menu bar at its first menu, as in GTK and KDE
// programs: Qt does not do it by itself on Linux, and without it a keyboard
// user who does not know a menu's access key cannot find the menus.
//
// Threads: the UI thread. Ownership: the shortcut is a child of `window`.
#pragma once

class QMenuBar;
class QWidget;

void OpenMenuBarOnF10(QWidget* window, QMenuBar* bar);

// Where the window's diagnostic lines go: Qt logging categories, off by
// default so that a desktop program started from the menu writes nothing to
// the user's journal. Turn them on with QT_LOGGING_RULES:
//   QT_LOGGING_RULES="nasfinder.window.info=true"    the window's lines
//   QT_LOGGING_RULES="nasfinder.registry.info=true"  the registry's line per record
//   QT_LOGGING_RULES="nasfinder.*=true"              both
// Warnings of both categories are on by default.
#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcWindow)
Q_DECLARE_LOGGING_CATEGORY(lcRegistry)

/*
 * Defines the two logging categories, with warnings and above enabled by default.
 */
#include "LogCategories.h"

Q_LOGGING_CATEGORY(lcWindow, "nasfinder.window", QtWarningMsg)
Q_LOGGING_CATEGORY(lcRegistry, "nasfinder.registry", QtWarningMsg)

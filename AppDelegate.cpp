#include "AppDelegate.h"
#include "src/WindowTheme.h"
#include "src/language/LogCategories.h"

#include <QWidget>
#include <QtGlobal>

AppDelegate::AppDelegate(QWidget* w, QObject* parent) : QObject(parent), window(w) {}

void AppDelegate::awakeFromNib() {
    // The blue window on a light desktop; a dark desktop's own palette.
    window->setPalette(theme::WindowPalette(window->palette()));
    window->setAutoFillBackground(true);
    qCInfo(lcWindow, "application awakeFromNib........");
}

void AppDelegate::applicationDidFinishLaunching() {
    qCInfo(lcWindow, "applicationDidFinishLaunching........");
}

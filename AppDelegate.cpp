#include "AppDelegate.h"
#include "src/language/LogCategories.h"

#include <QColor>
#include <QPalette>
#include <QWidget>
#include <QtGlobal>

AppDelegate::AppDelegate(QWidget* w, QObject* parent) : QObject(parent), window(w) {}

void AppDelegate::awakeFromNib() {
    const QColor background = QColor::fromRgbF(0.33f, 0.41f, 0.54f, 1.0f);
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, background);
    // Text drawn straight on the window stays readable on the dark blue.
    palette.setColor(QPalette::WindowText, Qt::white);
    window->setPalette(palette);
    window->setAutoFillBackground(true);
    qCInfo(lcWindow, "application awakeFromNib........");
}

void AppDelegate::applicationDidFinishLaunching() {
    qCInfo(lcWindow, "applicationDidFinishLaunching........");
}

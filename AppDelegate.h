// The application delegate: colours the main window and writes its two log
// lines. Holds the window without owning it.
#pragma once

#include <QObject>

class QWidget;

class AppDelegate : public QObject {
    Q_OBJECT
public:
    explicit AppDelegate(QWidget* window, QObject* parent = nullptr);

    // The window's colours (theme::WindowPalette): the background colour
    // device RGB 0.33, 0.41, 0.54 on a light desktop.
    void awakeFromNib();
    // Once the event loop runs.
    void applicationDidFinishLaunching();

private:
    QWidget* window;
};

// The main window: the layout from MainWindow.ui, the window colour, and the
// close notice handed to whoever listens (the controller).
#pragma once

#include <QWidget>
#include <functional>

#include "Controller.h"

namespace Ui {
class MainWindow;
}

class MainWindow : public QWidget {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // The controls for the controller.
    Outlets outlets();
    // Called when the window is about to close.
    void setWillClose(std::function<void()> handler) { willClose_ = std::move(handler); }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    std::unique_ptr<Ui::MainWindow> ui_;
    std::function<void()> willClose_;
};

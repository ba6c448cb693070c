#include "MainWindow.h"

#include <QCloseEvent>

#include "ui_MainWindow.h"

MainWindow::MainWindow(QWidget* parent) : QWidget(parent), ui_(std::make_unique<Ui::MainWindow>()) {
    ui_->setupUi(this);
    ui_->statusField->setVisible(false);
    // The buttons sit on the dark window colour, where the style's thin focus
    // line is hard to see: a keyboard user must see where Tab went.
    // (On the buttons alone: a style sheet on the window would override the
    // window's palette, which the application delegate sets.)
    const QString buttonStyle = QStringLiteral(
        "QPushButton { padding: 4px 14px; border: 1px solid #2b3a52; border-radius: 3px;"
        " background: #f4f4f4; color: #1a1a1a; }"
        "QPushButton:hover { background: #ffffff; }"
        "QPushButton:pressed { background: #d9d9d9; }"
        "QPushButton:disabled { background: #c9ced6; color: #7a7f87; }"
        "QPushButton:focus { border: 3px solid #ffc83d; padding: 2px 12px; }");
    for (QWidget* button :
         {static_cast<QWidget*>(ui_->loginbutton), static_cast<QWidget*>(ui_->storagebutton),
          static_cast<QWidget*>(ui_->refreshbutton)}) {
        button->setStyleSheet(buttonStyle);
    }
}

MainWindow::~MainWindow() = default;

Outlets MainWindow::outlets() {
    return {this,
            ui_->tableview,
            ui_->loginbutton,
            ui_->refreshbutton,
            ui_->storagebutton,
            ui_->countdownField,
            ui_->deviceListField,
            ui_->statusField};
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (willClose_) willClose_();
    event->accept();
}

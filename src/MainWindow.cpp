#include "MainWindow.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHeaderView>

#include "WindowTheme.h"

#include "ui_MainWindow.h"

MainWindow::MainWindow(QWidget* parent) : QWidget(parent), ui_(std::make_unique<Ui::MainWindow>()) {
    ui_->setupUi(this);
    ui_->statusField->setVisible(false);
    ui_->statusAction->setVisible(false);
    // The buttons sit on the dark window colour, where the style's thin focus
    // line is hard to see: a keyboard user must see where Tab went.
    // (On the buttons alone: a style sheet on the window would override the
    // window's palette, which the application delegate sets.)
    const QString buttonStyle = theme::ButtonStyle(QGuiApplication::palette());
    for (QWidget* button :
         {static_cast<QWidget*>(ui_->loginbutton), static_cast<QWidget*>(ui_->storagebutton),
          static_cast<QWidget*>(ui_->refreshbutton), static_cast<QWidget*>(ui_->statusAction)}) {
        button->setStyleSheet(buttonStyle);
    }
    ui_->tableview->horizontalHeader()->setStyleSheet(
        theme::HeaderStyle(QGuiApplication::palette()));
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
            ui_->statusField,
            ui_->statusAction};
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (willClose_) willClose_();
    event->accept();
}

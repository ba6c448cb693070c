#include "MainWindow.h"

#include <QCloseEvent>

#include "ui_MainWindow.h"

MainWindow::MainWindow(QWidget* parent) : QWidget(parent), ui_(std::make_unique<Ui::MainWindow>()) {
    ui_->setupUi(this);
    ui_->statusField->setVisible(false);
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

// The main window's controller: starts every discovery source through the
// finder, follows its rows for an eleven-tick search phase with a
// countdown, then enables the buttons; opens the selected device's web page
// (http://IP, or the page a box names) or share (smb://IP); Refresh starts a
// new phase.
//
// Threads: everything here runs on the UI thread. The rows are reached only
// as whole copies (Finder::Rows).
// Ownership: the controller owns the model, the sort proxy, the timer and
// the language parse; the widgets (outlets) belong to the window.
#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVector>
#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "DeviceTableModel.h"
#include "SettingsFile.h"
#include "finder/Finder.h"
#include "src/language/OperationQueue.h"
#include "src/language/ParseOperation.h"

class DetailsDialog;
class QAbstractButton;
class QLabel;
class QSortFilterProxyModel;
class QTableView;
class QWidget;

// The window's controls, as the layout creates them.
struct Outlets {
    QWidget* window;
    QTableView* tableview;
    QAbstractButton* loginbutton;
    QAbstractButton* refreshbutton;
    QAbstractButton* storagebutton;
    QLabel* countdownField;
    QLabel* deviceListField;
    QLabel* statusField;  // quiet status line for search methods that could not start
};

class Controller : public QObject {
    Q_OBJECT
public:
    static constexpr int kSearchTicks = 11;

    explicit Controller(const Outlets& outlets, QObject* parent = nullptr);
    ~Controller() override;

    // The start sequence: language, engine, first search, disabled buttons,
    // the one-second timer.
    void awakeFromNib();

    // The one-second tick.
    void getDeviceList();
    void onRefreash();
    void onLogin();
    void onGotoStorage();
    void onTableviewDoubleClicked();
    // The selected row's details: a dialog that asks the box, on a thread of
    // its own, what it offers a guest (at most 10 s; nothing is asked before).
    void onShowDetails();
    void tableViewSortDescriptorsDidChange();
    // The window is closing: stops the engine, then ends the event loop with
    // status 0.
    void windowWillClose();
    // The caption refresh (parse-complete event).
    void ReflashLanguage();

    QTimer* mytimer() const { return mytimer_.get(); }
    DeviceTableModel* arrayController() const { return array_controller; }
    const ParseOperation* parseOperation() const { return parseOperation_.get(); }
    // Waits until the language parse has run (tests).
    void waitForLanguage();
    int counter() const { return counter_; }
    finder::Finder& finder() { return finder_; }

private:
    void loadLanguage();
    void setButtonsEnabled(bool enabled);
    void updateButtons();
    void updateEmptyNote();
    void restoreLayout(const SettingsFile& settings);
    void saveLayout();
    static bool hasNetwork();
    QString answerPorts() const;
    // The selected row, when exactly one is selected.
    std::optional<DeviceRow> selectedRow() const;
    // Ctrl+C and the menu: the address, or every field tab-separated.
    void copySelected(bool allFields);
    void rebuildRows(const std::vector<finder::Row>& found);
    void openSelected(const char* scheme);
    // Ends the asking of a box for its details (kills its helper) and joins
    // the thread; the window closing or another row's details.
    void stopDetails();
    QString searchTimeCaption() const;
    void followSources();
    DeviceRow rowFor(const finder::Row& found) const;
    QString whyNotOpen() const;
    void reportStartProblems(std::vector<StartProblem> problems);
    // Tells once, in the status line, that the diagnostic log cannot be
    // written (NASFINDER_LOG_DIR names an unwritable directory, a full disk).
    void reportLogFailure();
    // Tells once, in the status line, that new devices were refused because
    // the list is full (a flood of announcements).
    void reportListFull();
    void showStatus();
    QStringList statusNotes() const;
    // A problem's remedy in the user's language (English where the language
    // file lacks it).
    QString remedyText(const StartProblem& problem) const;
    // The language file's text for `key`, else `fallback` (English).
    QString caption(const char* key, const QString& fallback) const;

    Outlets out_;
    QVector<DeviceRow> device;  // the rows put into the model, in order
    DeviceTableModel* array_controller;
    QSortFilterProxyModel* sortProxy_;
    std::unique_ptr<OperationQueue<ParseOperation>> parseQueue;
    std::shared_ptr<ParseOperation> parseOperation_;
    std::unique_ptr<QTimer> mytimer_;
    int counter_ = 0;
    int count = 0;
    finder::Finder finder_;  // every discovery source
    // What could not start (search methods, privileges, the log), shown in
    // the status line; the log's failure once it happened.
    std::vector<StartProblem> problems_;
    std::vector<StartProblem> sourceProblems_;  // sources that cannot work now
    // The page each row opens ("Log In"), by address, as of the last
    // rebuild.
    QHash<QString, QString> pages_;
    QString settingsProblem_;  // the settings file, when it cannot be used
    bool logFailureShown_ = false;
    bool listFullShown_ = false;
    QLabel* emptyNote_ = nullptr;  // on the table's viewport, owned by it
    bool phaseOver_ = false;       // the search phase has ended: Refresh (and a row's buttons) on
    // The open details dialog (owned by the window) and the thread that asks
    // its box; a request's answer is shown only while it is the latest.
    DetailsDialog* details_ = nullptr;
    std::thread detailsThread_;
    std::atomic<bool> detailsCancel_{false};
    int detailsRequest_ = 0;
};

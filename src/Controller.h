// The main window's controller: starts every discovery source through the
// finder, follows its rows for an eleven-tick search phase with a
// countdown, then enables the buttons; opens the selected device's web page
// (http://IP, or the page a box names) or share (smb://IP); Refresh starts a
// new phase. After the phase the table keeps following the network
// (finder::Presence): a box that announces itself is added at the end, one that
// leaves stays greyed as gone; a search cycle every kFollowCycleTicks ticks
// tells a vendor's device that no longer answers.
//
// Rows follow the sources as they answer: a source's change (on its own
// thread) posts one event to the UI thread, which shows the rows then, at
// most once every kChangeGapMs; the tick keeps the countdown, the log line and
// the search cycles.
//
// The selection is a box, not a position: the row the user chose (the
// selection model's, whether by mouse, keyboard or the accessibility bus)
// stays selected as rows come, go and move, and when the table is filled
// again (Refresh, a remembered box that answers again); when its box is no
// longer listed nothing is selected, never another box (SameBox). What acts
// on a row acts on that box.
//
// Nothing the user asks for fails in silence: a page or share no program
// opens, a wake-up sent (or not), a box forgotten (with Undo) are said in
// the status line (StatusLine::Tell).
//
// Threads: everything here runs on the UI thread, except sourcesChanged,
// which a source's thread calls. The rows are reached only as whole copies
// (Finder::Rows).
// Ownership: the controller owns the model, the sort proxy, the timer and
// the language parse; the widgets (outlets) belong to the window.
#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVector>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "DetailsRequest.h"
#include "DeviceTableModel.h"
#include "RememberedBoxes.h"
#include "RowOrder.h"
#include "SettingsFile.h"
#include "StatusLine.h"
#include "finder/Finder.h"
#include "finder/Presence.h"
#include "known/Boxes.h"
#include "known/Listing.h"
#include "src/language/OperationQueue.h"
#include "src/language/ParseOperation.h"
#include "startup/Notices.h"

class Announcer;
class QAbstractButton;
class QAction;
class QLabel;
class QSortFilterProxyModel;
class QTableView;
class QTranslator;
class QUrl;
class QWidget;
class RowActions;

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
    // The status line's button for what a message offers (Undo, Copy address).
    QAbstractButton* statusAction;
};

class Controller : public QObject {
    Q_OBJECT
public:
    static constexpr int kSearchTicks = 11;
    // After the phase: ticks from one search cycle (the vendors' list aged,
    // a new search) to the next.
    static constexpr int kFollowCycleTicks = 30;
    // The shortest time between two showings of the rows on a source's
    // change: a row waits at most this long after the answer that completes
    // it, and a burst of answers costs a table update every 10 ms, not one
    // an answer.
    static constexpr int kChangeGapMs = 10;
    // How long the status line says what came of something the user did
    // (and offers its Undo), and what failed.
    static constexpr std::chrono::milliseconds kToldFor{10000};
    static constexpr std::chrono::milliseconds kFailureToldFor{30000};
    // Opens a URL with the user's handler; false when none could.
    using Opener = std::function<bool(const QUrl&)>;

    explicit Controller(const Outlets& outlets, QObject* parent = nullptr);
    ~Controller() override;

    // The start sequence: language, engine, first search, disabled buttons,
    // the one-second timer.
    void awakeFromNib();

    // The one-second tick.
    void getDeviceList();
    // A source's rows changed: any thread; posts the showing to the UI
    // thread once, however many changes come before it runs.
    void sourcesChanged();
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
    // The wall clock that dates when a box was last seen (tests set their
    // own).
    void setClock(std::function<std::chrono::system_clock::time_point()> now) {
        now_ = std::move(now);
    }
    // View > Show devices not found (the remembered boxes that did not
    // answer, greyed below the others).
    QAction* showAbsentAction() const { return remembered_->showAbsentAction(); }
    // Wake or forget the selected remembered box (its context menu); each
    // says in the status line what came of it, Forget with an Undo.
    void wakeSelected();
    void forgetSelected();
    // What screen readers are told: the end of a search and what it found,
    // each new status line (Announcer).
    Announcer* announcer() const { return announcer_; }
    // How URLs are opened (QDesktopServices::openUrl; tests give their own).
    void setOpener(Opener open) { opener_ = std::move(open); }
    // The neighbour table the memory of boxes reads MACs from (tests).
    void setNeighbours(known::Listing::Neighbours neighbours) {
        remembered_->SetNeighbours(std::move(neighbours));
    }

private:
    void loadLanguage();
    void loadQtTranslations(const QString& locale);
    void setButtonsEnabled(bool enabled);
    void updateButtons();
    void updateEmptyNote();
    void restoreLayout(const SettingsFile& settings);
    void saveLayout();
    // The selected row (the selection model's), when exactly one is.
    std::optional<DeviceRow> selectedRow() const;
    // After the table changed: the box the user chose selected again where
    // it is now, or nothing when it is not listed; then the buttons.
    void keepSelection();
    // The log's line for the selected box, when that changed.
    void logSelection();
    // The table shows `rows` (DeviceTableModel::setRows), the selection kept.
    void setShown(const QVector<DeviceRow>& rows);
    // Opens `url`; when no program can, the status line says so and offers
    // to copy it. False then.
    bool openUrl(const QUrl& url);
    // A search starts: whether one can leave at all (Notices::Searching).
    void searching();
    // Ctrl+C and the menu: the address, or every field tab-separated.
    void copySelected(bool allFields);
    // A tick after the phase: the follower's rows into the table, in place
    // and at the end; a search cycle when one is due.
    void followAfterPhase(const finder::Snapshot& now, const std::set<std::string>& goodbyes);
    void showFollowed();
    // Shows the phase's rows when they differ from what is shown.
    void showRows(const std::vector<finder::Row>& listed);
    // The rows the phase shows (the table's order, the remembered boxes
    // below) of the rows found now; a new box whose name is still being
    // fetched waits (finder::ShowableRows).
    std::vector<finder::Row> phaseRows(std::vector<finder::Row> rows) const;
    // The follower's update by the rows found now (the presence rule).
    void follow(const finder::Snapshot& now, const std::set<std::string>& goodbyes,
                finder::Presence::Time at);
    // The posted showing of a change (UI thread): the phase's rows or the
    // follower's, unless the last showing was less than kChangeGapMs ago.
    void followChange();
    void showChange();
    void refreshShown();
    void openSelected(const char* scheme);
    QString searchTimeCaption() const;
    // What happened since the last tick (Notices): the status line follows.
    void checkNotices();
    DeviceRow rowFor(const finder::Row& found,
                     const finder::Presence::Entry* followed = nullptr) const;
    // Why the selected row's page (or, with `share`, its share) cannot be
    // opened now; "" when it can. The one rule of the buttons, Return, the
    // double click and the menu.
    QString whyNotOpen(bool share = false) const;
    // Why the selected row's box cannot be asked for its details now; ""
    // when it can (Details is no opening: it has a rule of its own).
    QString whyNoDetails() const;
    void reportStartProblems(std::vector<StartProblem> problems,
                             std::optional<StartProblem> nothing);
    // The status line as the notices, the settings and the memory say now.
    void showStatus();
    // The language file's text for `key`, else `fallback` (English).
    QString caption(const char* key, const QString& fallback) const;
    // Remembers what a phase found once it ends (RememberedBoxes).
    void rememberPhase(std::vector<finder::Row> found);
    // Tells screen readers that the phase has ended and how many boxes it
    // found.
    void announcePhaseEnd();
    // The selected row's remembered box, if it is one.
    std::optional<known::Entry> selectedRemembered() const;

    Outlets out_;
    QVector<DeviceRow> device;  // the rows put into the model, in order
    DeviceTableModel* array_controller;
    QSortFilterProxyModel* sortProxy_;
    std::unique_ptr<OperationQueue<ParseOperation>> parseQueue;
    std::shared_ptr<ParseOperation> parseOperation_;
    std::unique_ptr<QTranslator> qtTranslator_;  // installed while the controller lives
    std::unique_ptr<QTimer> mytimer_;
    // A change is posted or waits for changeTimer_; set by the sources'
    // threads, cleared by the UI thread when it reads the rows.
    std::atomic<bool> changePosted_{false};
    QTimer changeTimer_;  // single shot: the rest of kChangeGapMs
    QElapsedTimer lastChangeShown_;
    int counter_ = 0;
    finder::Finder finder_;  // every discovery source
    // What could not start, what failed later and the sources that cannot
    // work now: the status line and the empty-list note show them.
    Notices notices_;
    // The boxes found that the phase shows, in the table's order.
    std::vector<finder::Row> found_;
    finder::Presence follower_{finder::Presence::Gone::Keep};  // after the phase
    bool following_ = false;
    int followTicks_ = 0;  // ticks since the last search cycle
    std::function<std::chrono::system_clock::time_point()> now_ = [] {
        return std::chrono::system_clock::now();
    };
    // The addresses the table showed, in its order, when Refresh emptied it:
    // the rows that come back keep that order.
    std::vector<std::string> before_;
    // The box the user chose, as its row was last shown: selected again
    // wherever it is listed (keepSelection). Not changed while the
    // controller itself changes the table (`updating_`).
    std::optional<DeviceRow> wanted_;
    bool updating_ = false;
    QString loggedSelection_ = QStringLiteral("selected: none");  // what the log last said
    Opener opener_;
    QString settingsProblem_;  // the settings file, when it cannot be used
    bool phaseOver_ = false;   // the search phase has ended: Refresh (and a row's buttons) on
    // The View menu's toggle, the listing with the remembered boxes, Wake
    // and Forget; a child of the controller.
    RememberedBoxes* remembered_;
    // The row's menu and the menu bar's Device menu; a child of the table.
    RowActions* rowActions_;
    Announcer* announcer_;           // a child of the window
    StatusLine status_;              // the status line and the empty table's note
    bool remembered_phase_ = false;  // this phase's rows are remembered
    DetailsRequest details_;         // the row's Details: its dialog and the asking
};

#include "Controller.h"
#include "src/language/LogCategories.h"

#include <netinet/in.h>
#include <QAbstractButton>
#include <algorithm>

#include <QClipboard>
#include <QCoreApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QFile>
#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLayout>
#include <QLibraryInfo>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QShortcut>
#include <QSignalBlocker>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTranslator>
#include <QUrl>
#include <QVBoxLayout>
#include <QtGlobal>

#include "Announcer.h"
#include "CaptionRefresh.h"
#include "DetailsDialog.h"
#include "MenuBarKey.h"
#include "RememberedBoxes.h"
#include "RowActions.h"
#include "SettingsFile.h"
#include "StatusLine.h"
#include "details/Details.h"
#include "finder/SourceTable.h"
#include "known/Wake.h"
#include "netcommon/DeviceAddress.h"
#include "netcommon/SafeText.h"
#include "netcommon/SearchTargets.h"
#include "src/language/LanguageChoice.h"
#include "startup/Notices.h"
#include "startup/Remedies.h"

namespace {

// Search options from the user's settings ($XDG_CONFIG_HOME/nasfinder/
// nasfinder.conf, [search]): "every_lan" (default true: the broadcast request
// leaves through every LAN), "targets", addresses or subnets from /22 to /32
// searched through routers, "sources" (default every source; a list that is
// not valid is ignored with a warning) and, for each source, its key set to
// false turns it off whatever "sources" says (the way earlier versions
// turned one source off). A target that is not valid is skipped with a warning on
// standard error. The log is on when NASFINDER_LOG_DIR names a directory.
finder::Options SearchSettings(const SettingsFile& settings) {
    finder::Options options;
    options.logDir = qgetenv("NASFINDER_LOG_DIR").toStdString();
    options.everyLan = settings.value(QStringLiteral("search/every_lan"), true).toBool();
    for (const QString& entry : settings.value(QStringLiteral("search/targets")).toStringList()) {
        const std::string text = entry.trimmed().toStdString();
        if (text.empty()) continue;
        SearchTarget target;
        std::string error;
        if (!ParseSearchTarget(text, target, error)) {
            qCWarning(lcWindow).noquote() << QString::fromStdString(SafeText("settings: " + error));
            continue;
        }
        options.targets.push_back(text);
    }
    const QVariant chosen = settings.value(QStringLiteral("search/sources"));
    if (chosen.isValid()) {
        std::string error;
        const std::string text = chosen.toStringList().join(QLatin1Char(',')).toStdString();
        if (!finder::ParseSourceList(text, options.sources, error)) {
            qCWarning(lcWindow).noquote() << QString::fromStdString(SafeText("settings: " + error));
            options.sources.clear();
        }
    }
    if (options.sources.empty()) {
        for (const finder::SourceEntry& e : finder::Sources()) {
            if (e.byDefault) options.sources.emplace_back(e.key);
        }
    }
    std::vector<std::string> on;
    for (const std::string& key : options.sources) {
        if (settings.value(QStringLiteral("search/%1").arg(QString::fromStdString(key)), true)
                .toBool()) {
            on.push_back(key);
        }
    }
    // Every source turned off: a list that names none (an empty list would
    // mean the default ones).
    options.sources = on.empty() ? std::vector<std::string>{""} : on;
    // The registry's line per record only when asked for (nasfinder.registry).
    options.report = lcRegistry().isInfoEnabled();
    return options;
}

}  // namespace

namespace {

// Names and descriptions for screen readers (AT-SPI), in the user's language
// (`caption`: a language file's text, else the English given). The buttons
// and labels are named by their own (translated) text, so only the widgets
// without text get a name; the table takes the heading's caption once the
// language file has been read (ReflashLanguage).
void DescribeForAssistiveTechnology(
    const Outlets& out, const std::function<QString(const char*, const QString&)>& caption) {
    const struct {
        QWidget* widget;
        const char* name;
        const char* key;
        const char* description;
    } items[] = {
        {out.tableview, "Storage devices", "A11y Table",
         "The storage devices found on the network: host name, address and product. Return or a "
         "double click opens the selected device's page; the Menu key shows what else can be "
         "done."},
        {out.loginbutton, nullptr, "A11y Log In",
         "Opens the selected device's web page in the browser."},
        {out.storagebutton, nullptr, "A11y My Storage",
         "Opens the selected device's shared folders."},
        {out.refreshbutton, nullptr, "A11y Refresh", "Searches the network again."},
        {out.countdownField, nullptr, "A11y Countdown", "Seconds until the search ends."},
        {out.deviceListField, nullptr, "A11y Heading", "The heading of the device table."},
        {out.statusField, nullptr, "A11y Status",
         "Why some storage devices may be missing, and what to do."},
    };
    for (const auto& item : items) {
        if (item.widget == nullptr) continue;
        if (item.name != nullptr) item.widget->setAccessibleName(QString::fromUtf8(item.name));
        item.widget->setAccessibleDescription(
            caption(item.key, QString::fromUtf8(item.description)));
    }
}

}  // namespace

Controller::Controller(const Outlets& outlets, QObject* parent)
    : QObject(parent),
      out_(outlets),
      array_controller(new DeviceTableModel(this)),
      sortProxy_(new QSortFilterProxyModel(this)),
      remembered_(new RememberedBoxes(this)),
      rowActions_(nullptr),
      announcer_(new Announcer(outlets.window)),
      status_(outlets.statusField, outlets.statusAction, outlets.tableview,
              [this](const char* key, const QString& english) { return caption(key, english); }),
      details_([this](const char* key, const QString& english) { return caption(key, english); },
               outlets.window, [this](const finder::Row& asked) { remembered_->Offered(asked); },
               [this](const QUrl& url) { openUrl(url); }) {
    opener_ = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    sortProxy_->setSourceModel(array_controller);
    QTableView* view = out_.tableview;
    view->setModel(sortProxy_);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->horizontalHeader()->resizeSection(DeviceTableModel::HomeHostColumn, 180);
    view->horizontalHeader()->resizeSection(DeviceTableModel::IPColumn, 150);
    // Registry order until the user clicks a header.
    view->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    view->setSortingEnabled(true);
    sortProxy_->setSortRole(DeviceTableModel::SortRole);
    sortProxy_->setSortCaseSensitivity(Qt::CaseInsensitive);
    // Tab leaves the table for the buttons instead of walking its cells.
    view->setTabKeyNavigation(false);
    QWidget::setTabOrder(view, out_.loginbutton);
    QWidget::setTabOrder(out_.loginbutton, out_.storagebutton);
    QWidget::setTabOrder(out_.storagebutton, out_.refreshbutton);
    DescribeForAssistiveTechnology(out_,
                                   [](const char*, const QString& english) { return english; });
    RowActions::Handlers actions;
    actions.openPage = [this] { onLogin(); };
    actions.openShare = [this] { onGotoStorage(); };
    actions.copyAddress = [this] { copySelected(false); };
    actions.copyAllFields = [this] { copySelected(true); };
    actions.showDetails = [this] { onShowDetails(); };
    actions.hasRow = [this] { return selectedRow().has_value(); };
    actions.caption = [this](const char* key, const QString& english) {
        return caption(key, english);
    };
    actions.whyNotOpen = [this] { return whyNotOpen(); };
    actions.whyNotOpenShare = [this] { return whyNotOpen(true); };
    actions.whyNoDetails = [this] { return whyNoDetails(); };
    actions.wake = [this] { wakeSelected(); };
    actions.forget = [this] { forgetSelected(); };
    actions.canWake = [this] {
        const std::optional<DeviceRow> row = selectedRow();
        return row && row->Absent && selectedRemembered().has_value();
    };
    actions.canForget = [this] { return selectedRemembered().has_value(); };
    rowActions_ = new RowActions(view, std::move(actions));
    remembered_->addViewMenu(out_.window);
    QLayout* layout = out_.window->layout();
    if (auto* bar = qobject_cast<QMenuBar*>(layout != nullptr ? layout->menuBar() : nullptr)) {
        rowActions_->addBarMenu(bar);
        OpenMenuBarOnF10(out_.window, bar);
    }
    connect(remembered_, &RememberedBoxes::listChanged, this, [this] {
        refreshShown();
        saveLayout();
    });
    connect(remembered_, &RememberedBoxes::problemsChanged, this, &Controller::showStatus);
    // Search again (as Refresh, when Refresh is on) and quit, from anywhere in
    // the window.
    for (const QKeySequence& keys :
         {QKeySequence(Qt::Key_F5), QKeySequence(QStringLiteral("Ctrl+R"))}) {
        connect(new QShortcut(keys, out_.window), &QShortcut::activated, this, [this] {
            if (out_.refreshbutton->isEnabled()) onRefreash();
        });
    }
    connect(new QShortcut(QKeySequence::Quit, out_.window), &QShortcut::activated, out_.window,
            &QWidget::close);
    connect(new QShortcut(QKeySequence(QStringLiteral("Ctrl+Q")), out_.window),
            &QShortcut::activated, out_.window, &QWidget::close);
    connect(view->horizontalHeader(), &QHeaderView::sortIndicatorChanged, this,
            &Controller::tableViewSortDescriptorsDidChange);
    connect(view, &QAbstractItemView::doubleClicked, this, &Controller::onTableviewDoubleClicked);
    connect(out_.loginbutton, &QAbstractButton::clicked, this, &Controller::onLogin);
    connect(out_.storagebutton, &QAbstractButton::clicked, this, &Controller::onGotoStorage);
    connect(out_.refreshbutton, &QAbstractButton::clicked, this, &Controller::onRefreash);
    connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &Controller::updateButtons);
    // The user's choice (mouse, keyboard, the accessibility bus), not the
    // controller's own keeping of it.
    connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (updating_) return;
        wanted_ = selectedRow();
        logSelection();
    });
}

Controller::~Controller() {
    if (qtTranslator_) QCoreApplication::removeTranslator(qtTranslator_.get());
    details_.Stop();
    if (mytimer_) mytimer_->stop();
    // However the event loop ended, no worker may outlive the window while
    // still delivering into the registry.
    finder_.Stop();
    array_controller->removeAllObjects();
    device.clear();
    if (parseQueue) parseQueue->waitUntilAllOperationsAreFinished();
}

void Controller::awakeFromNib() {
    device.clear();
    loadLanguage();
    if (!parseOperation_) {
        // No language file to wait for: the status line is heard at once.
        status_.SetAnnounce([this](const QString& text) { announcer_->Say(text); });
    }
    const SettingsFile settings;
    settingsProblem_ = settings.problem();
    if (!settingsProblem_.isEmpty()) qCWarning(lcWindow).noquote() << settingsProblem_;
    restoreLayout(settings);
    {
        // As the user left it; nothing to rebuild or save yet.
        const QSignalBlocker quiet(remembered_->showAbsentAction());
        remembered_->showAbsentAction()->setChecked(
            settings.value(QStringLiteral("window/show_absent"), true).toBool());
    }
    changeTimer_.setSingleShot(true);
    connect(&changeTimer_, &QTimer::timeout, this, &Controller::followChange);
    finder::Options options = SearchSettings(settings);
    options.changed = [this] { sourcesChanged(); };
    std::vector<StartProblem> problems = finder_.Start(options);
    // No network is said at once, not when the countdown ends.
    reportStartProblems(std::move(problems), finder_.NothingSearches());
    finder_.Search();
    counter_ = 0;
    setButtonsEnabled(false);
    mytimer_ = std::make_unique<QTimer>();
    mytimer_->setInterval(1000);
    connect(mytimer_.get(), &QTimer::timeout, this, &Controller::getDeviceList);
    mytimer_->start();
}

void Controller::loadLanguage() {
    const QStringList preferred = language::PreferredLanguages();
    qCInfo(lcWindow).noquote() << QStringLiteral("current=%1").arg(preferred.value(0));
    const QString resource = language::ChooseResource(preferred);
    loadQtTranslations(language::LocaleOfResource(resource));
    const QString path = language::ResourcePath(resource, QStringLiteral("xml"));
    parseQueue = std::make_unique<OperationQueue<ParseOperation>>();
    QByteArray data;
    if (language::ReadLanguageFile(path, data)) {
        parseOperation_ = std::make_shared<ParseOperation>(data);
        connect(parseOperation_.get(), &ParseOperation::reflashLanguage, this,
                &Controller::ReflashLanguage);
        parseQueue->addOperation(parseOperation_);
    }
    qCInfo(lcWindow).noquote() << QStringLiteral("fileToOpen = %1").arg(path);
    if (!path.isEmpty() && !parseOperation_) {
        qCWarning(lcWindow).noquote()
            << QStringLiteral("language file refused (unreadable or over %1 bytes)")
                   .arg(language::kMaxLanguageFileBytes);
    }
}

// Qt's own texts in the window's language: key names in menus ("Strg+C"),
// the standard dialogs' buttons; dates in its format. From the system's Qt
// translations (Debian: qt6-translations-l10n); English where they are
// missing.
void Controller::loadQtTranslations(const QString& locale) {
    if (locale.isEmpty()) return;
    QLocale::setDefault(QLocale(locale));
    auto translator = std::make_unique<QTranslator>();
    if (!translator->load(QLocale(locale), QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        qCInfo(lcWindow).noquote() << QStringLiteral("no Qt translation for %1").arg(locale);
        return;
    }
    if (qtTranslator_) QCoreApplication::removeTranslator(qtTranslator_.get());
    qtTranslator_ = std::move(translator);
    QCoreApplication::installTranslator(qtTranslator_.get());
}

void Controller::waitForLanguage() {
    if (parseQueue) parseQueue->waitUntilAllOperationsAreFinished();
    QCoreApplication::processEvents();
}

QString Controller::searchTimeCaption() const {
    if (parseOperation_) {
        const std::optional<FontNode> node = parseOperation_->entry(QStringLiteral("Search Time"));
        if (node && !node->String.isNull()) return node->String;
    }
    return QStringLiteral("Searching");  // no language table, or no such entry
}

void Controller::getDeviceList() {
    checkNotices();
    const finder::Snapshot now = finder_.Rows();
    const std::set<std::string> goodbyes = finder_.TakeGoodbyes();
    if (counter_ >= kSearchTicks) {
        const bool ending = !phaseOver_;
        if (ending) qCInfo(lcWindow).noquote() << QStringLiteral("search phase over");
        setButtonsEnabled(true);
        out_.countdownField->setText(QString());
        if (!remembered_phase_) rememberPhase(now.rows);
        followAfterPhase(now, goodbyes);
        if (ending) announcePhaseEnd();
        return;
    }
    // Deliberate: counted before it is shown, so the countdown starts at 10
    // and the eleventh tick shows 0; tests pin it.
    ++counter_;
    out_.countdownField->setText(
        QStringLiteral("%1 %2").arg(searchTimeCaption()).arg(kSearchTicks - counter_));
    qCInfo(lcWindow).noquote() << QStringLiteral("vListDevice.size() = %1").arg(now.rows.size());

    // Rebuild only when what the sources hold differs from what is shown:
    // a device leaving while another arrives keeps the count but not the rows.
    showRows(phaseRows(now.rows));
}

namespace {

// Device text reaches the console only escaped.
void LogDeviceRow(const finder::Row& row) {
    qCInfo(lcWindow).noquote() << QStringLiteral("device row: %1 %2 %3")
                                      .arg(QString::fromStdString(SafeText(row.host)),
                                           QString::fromStdString(SafeText(row.ip)),
                                           QString::fromStdString(SafeText(row.product)));
}

}  // namespace

void Controller::sourcesChanged() {
    if (changePosted_.exchange(true)) return;
    QMetaObject::invokeMethod(this, &Controller::followChange, Qt::QueuedConnection);
}

void Controller::followChange() {
    if (lastChangeShown_.isValid() && lastChangeShown_.elapsed() < kChangeGapMs) {
        // changePosted_ stays set: later changes wait for this one.
        if (!changeTimer_.isActive())
            changeTimer_.start(static_cast<int>(kChangeGapMs - lastChangeShown_.elapsed()));
        return;
    }
    changePosted_ = false;  // before the rows are read: a later change posts again
    lastChangeShown_.start();
    showChange();
}

void Controller::showChange() {
    if (following_) {
        const finder::Snapshot now = finder_.Rows();
        follow(now, finder_.TakeGoodbyes(), now_());
        showFollowed();
    } else if (counter_ < kSearchTicks) {
        showRows(phaseRows(finder_.Rows().rows));
    }
    // Between the phase's end and the next tick the tick starts following.
}

std::vector<finder::Row> Controller::phaseRows(std::vector<finder::Row> rows) const {
    std::set<std::string> shown;
    for (const DeviceRow& row : device) shown.insert(row.IP.toStdString());
    return remembered_->Rows(
        finder::ShowableRows(OrderLikeBefore(std::move(rows), before_),
                             [&](const std::string& ip) { return shown.count(ip) != 0; }));
}

void Controller::follow(const finder::Snapshot& now, const std::set<std::string>& goodbyes,
                        finder::Presence::Time at) {
    follower_.Update(now.rows, goodbyes, now.unsettled, at);
}

void Controller::showRows(const std::vector<finder::Row>& listed) {
    QVector<DeviceRow> rows;
    rows.reserve(static_cast<qsizetype>(listed.size()));
    for (const finder::Row& row : listed) rows.push_back(rowFor(row));
    if (rows == device) return;
    // The log names the rows as the table shows them: the new ones when
    // they only came below the others, else every one in its new order.
    const bool below =
        rows.size() > device.size() && std::equal(device.begin(), device.end(), rows.begin());
    const size_t logged = below ? static_cast<size_t>(device.size()) : 0;
    setShown(rows);
    // What the follower starts from: the boxes found, not the remembered
    // ones shown below them.
    found_.clear();
    for (const finder::Row& row : listed) {
        if (row.present) found_.push_back(row);
    }
    for (size_t i = logged; i < listed.size(); ++i) LogDeviceRow(listed[i]);
}

// Once a phase has ended: what it found is remembered. The follower shows
// the rows from then on.
void Controller::rememberPhase(std::vector<finder::Row> found) {
    remembered_phase_ = true;
    remembered_->Remember(std::move(found));
}

void Controller::announcePhaseEnd() {
    int found = 0;
    for (const DeviceRow& row : array_controller->rows()) {
        if (!row.Absent && row.Gone.isEmpty()) ++found;
    }
    if (found == 0) {
        announcer_->Say(
            caption("Announce Done None",
                    QStringLiteral("The search has ended: no storage device was found.")));
    } else if (found == 1) {
        announcer_->Say(caption("Announce Done One",
                                QStringLiteral("The search has ended: 1 storage device found.")));
    } else {
        announcer_->Say(caption("Announce Done Many",
                                QStringLiteral("The search has ended: %1 storage devices found."))
                            .arg(found));
    }
}

// The table anew after the memory or the View toggle changed: during the
// phase as the phase shows rows, after it as the follower does.
void Controller::refreshShown() {
    if (following_) {
        showFollowed();
    } else {
        showRows(phaseRows(finder_.Rows().rows));
    }
}

std::optional<known::Entry> Controller::selectedRemembered() const {
    const std::optional<DeviceRow> row = selectedRow();
    return row ? remembered_->Find(row->Mac) : std::nullopt;
}

void Controller::wakeSelected() {
    const std::optional<known::Entry> box = selectedRemembered();
    if (!box) return;
    const known::WakeOutcome outcome = remembered_->Wake(*box);
    const known::WakeSentence said = known::SayWake(*box, outcome);
    QStringList fields;
    for (const std::string& field : said.fields) fields << QString::fromStdString(field);
    status_.Tell(FillFields(caption(said.key, QString::fromUtf8(said.window)), fields),
                 std::nullopt,
                 outcome.kind == known::WakeOutcome::Kind::Sent ? kToldFor : kFailureToldFor);
}

// The row leaves (unless its box answers now); Undo puts the entry back as
// it was, and the box is selected again.
void Controller::forgetSelected() {
    const std::optional<known::Entry> box = selectedRemembered();
    if (!box) return;
    remembered_->Forget(*box);
    const QString name = QString::fromStdString(SafeText(box->name.empty() ? box->ip : box->name));
    StatusLine::Action undo{caption("Status Undo", QStringLiteral("Undo")),
                            [this, saved = *box] { remembered_->Restore(saved); },
                            QKeySequence(QKeySequence::Undo)};
    status_.Tell(
        FillFields(caption("Status Forgotten", QStringLiteral("%1 is no longer remembered.")),
                   {name}),
        std::move(undo), kToldFor);
}

void Controller::setShown(const QVector<DeviceRow>& rows) {
    updating_ = true;
    array_controller->setRows(rows);
    updating_ = false;
    device = rows;
    keepSelection();
}

void Controller::keepSelection() {
    if (!wanted_) {
        updateButtons();
        return;
    }
    const QVector<DeviceRow>& rows = array_controller->rows();
    int at = -1;
    for (int i = 0; i < rows.size() && at < 0; ++i) {
        if (SameBox(*wanted_, rows[i])) at = i;
    }
    QItemSelectionModel* selection = out_.tableview->selectionModel();
    updating_ = true;
    if (at < 0) {
        // Its box is not listed (yet): no other box in its place, nor the
        // keyboard's focus on one.
        if (selection->hasSelection() || selection->currentIndex().isValid()) selection->clear();
    } else {
        wanted_ = rows[at];  // as it is shown now: its MAC, or its address, may be new
        const int proxyRow = sortProxy_->mapFromSource(array_controller->index(at, 0)).row();
        const QModelIndexList selected = selection->selectedRows();
        if (selected.size() != 1 || selected.first().row() != proxyRow) {
            out_.tableview->selectRow(proxyRow);
        }
    }
    updating_ = false;
    logSelection();
    updateButtons();
}

void Controller::logSelection() {
    const std::optional<DeviceRow> row = selectedRow();
    const QString said =
        row ? QStringLiteral("selected: %1 %2")
                  .arg(QString::fromStdString(SafeText(row->HomeHost.toStdString())),
                       QString::fromStdString(SafeText(row->IP.toStdString())))
            : QStringLiteral("selected: none");
    if (said == loggedSelection_) return;
    loggedSelection_ = said;
    qCInfo(lcWindow).noquote() << said;
}

void Controller::searching() {
    if (!notices_.Searching(finder_.NothingSearches()).changed) return;
    showStatus();
    updateEmptyNote();
}

void Controller::followAfterPhase(const finder::Snapshot& now,
                                  const std::set<std::string>& goodbyes) {
    const auto at = now_();
    if (!following_) {
        following_ = true;
        followTicks_ = 0;
        follower_.Reset(found_, at);
    }
    follow(now, goodbyes, at);
    if (++followTicks_ >= kFollowCycleTicks) {
        // A search cycle: what the vendors' list no longer holds after
        // ageing counts one miss; then a new search, without a new phase.
        followTicks_ = 0;
        finder_.Age();
        const finder::Snapshot aged = finder_.Rows();
        follow(aged, finder_.TakeGoodbyes(), at);
        follower_.CycleEnded();
        finder_.Search();
        searching();
    }
    showFollowed();
}

void Controller::showFollowed() {
    std::vector<finder::Row> followed;
    for (const finder::Presence::Entry& e : follower_.entries()) followed.push_back(e.row);
    // The followed rows with their MACs, then the remembered boxes that are
    // not among them, below.
    const std::vector<finder::Row> listed = remembered_->Rows(followed);
    QVector<DeviceRow> rows;
    for (size_t i = 0; i < listed.size(); ++i) {
        rows.push_back(rowFor(listed[i], i < followed.size() ? &follower_.entries()[i] : nullptr));
    }
    QHash<QString, qsizetype> shown;  // by box
    for (qsizetype i = 0; i < device.size(); ++i) shown.insert(device[i].Key(), i);
    for (const DeviceRow& r : rows) {
        const auto at = shown.constFind(r.Key());
        const bool added = at == shown.constEnd();
        const bool left = !added && device[*at].Gone.isEmpty() && !r.Gone.isEmpty();
        if (!added && !left) continue;
        // Device text reaches the console only escaped.
        qCInfo(lcWindow).noquote()
            << QStringLiteral("device %1: %2 %3 %4")
                   .arg(added ? QStringLiteral("row") : QStringLiteral("gone"),
                        QString::fromStdString(SafeText(r.HomeHost.toStdString())),
                        QString::fromStdString(SafeText(r.IP.toStdString())),
                        QString::fromStdString(SafeText(r.DeviceType.toStdString())));
    }
    setShown(rows);
    updateEmptyNote();
}

// A found box as the table shows it: what it is in the user's language, and
// a tooltip with the whole texts, the sources that found it (by the names
// the table of sources gives them) and the page Log In opens; once it has
// left (`followed` gone), when it was last seen.
DeviceRow Controller::rowFor(const finder::Row& found,
                             const finder::Presence::Entry* followed) const {
    DeviceRow row = DeviceRow::FromRow(found);
    if (!found.vendorRow && found.model.empty() && !found.kind.empty()) {
        const std::string key = "Kind " + found.kind;
        row.DeviceType = caption(key.c_str(), row.DeviceType);
    }
    if (!found.present) {
        // A remembered box that did not answer: when it was last seen, in
        // the user's locale.
        const QString seen =
            caption("Last Seen", QStringLiteral("last seen")) + QLatin1Char(' ') +
            QLocale().toString(QDateTime::fromSecsSinceEpoch(found.lastSeen), QLocale::ShortFormat);
        row.DeviceType = row.DeviceType.isEmpty()
                             ? seen
                             : QStringLiteral("%1 \u00b7 %2").arg(row.DeviceType, seen);
    }
    QStringList names;
    for (const std::string& key : found.sources) {
        const finder::SourceEntry* entry = finder::FindSource(key);
        if (entry == nullptr) continue;
        names << caption(entry->captionKey, QString::fromUtf8(entry->name));
    }
    QStringList lines{row.HomeHost, row.DeviceType};
    lines << QStringLiteral("%1: %2").arg(caption("Tip Found By", QStringLiteral("Found by")),
                                          names.join(QStringLiteral(", ")));
    lines << QStringLiteral("%1: %2").arg(
        caption("Tip Page", QStringLiteral("Page")),
        row.Page.isEmpty()
            ? caption("Tip No Page", QStringLiteral("This device names no web page."))
            : QString::fromStdString(SafeText(found.url)));
    // What its file service offers, once Details asked.
    lines << DetailsDialog::TipLines(found.offer, [this](const char* key, const QString& english) {
        return caption(key, english);
    });
    if (followed != nullptr && followed->gone) {
        row.Gone = caption("Row Gone", QStringLiteral("gone"));
        const QDateTime seen =
            QDateTime::fromMSecsSinceEpoch(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               followed->lastSeen.time_since_epoch())
                                               .count());
        lines.insert(0, caption("Tip Last Seen", QStringLiteral("Gone; last seen %1"))
                            .arg(QLocale().toString(seen, QLocale::ShortFormat)));
    }
    // Rich text, every part escaped: a tooltip would take a box's name that
    // looks like markup for markup.
    for (QString& line : lines) line = line.toHtmlEscaped();
    row.ToolTip = QStringLiteral("<qt>%1</qt>").arg(lines.join(QStringLiteral("<br>")));
    return row;
}

// Keeps the status line in step with what happens later: the log's failure
// and a full list (each told once), sources that stop working or come back
// (a daemon that goes away).
void Controller::checkNotices() {
    if (notices_
            .Check(finder::Finder::LogProblem(), finder_.ListFullProblem(),
                   finder_.SourceProblems())
            .changed) {
        showStatus();
    }
}

void Controller::onRefreash() {
    before_.clear();
    for (const DeviceRow& row : array_controller->rows()) before_.push_back(row.IP.toStdString());
    // The box the user chose stays chosen: selected again when it comes back.
    setShown({});
    found_.clear();
    following_ = false;
    finder_.NewSearch();
    searching();
    counter_ = 0;
    remembered_phase_ = false;
    setButtonsEnabled(false);
    announcer_->Say(
        caption("Announce Searching", QStringLiteral("Searching for storage devices…")));
}

void Controller::onLogin() {
    openSelected("http");
}

void Controller::onGotoStorage() {
    openSelected("smb");
}

std::optional<DeviceRow> Controller::selectedRow() const {
    QItemSelectionModel* selection = out_.tableview->selectionModel();
    if (selection == nullptr) return std::nullopt;
    const QModelIndexList selected = selection->selectedRows();
    if (selected.size() != 1) return std::nullopt;
    const QModelIndex source = sortProxy_->mapToSource(selected.first());
    if (!source.isValid() || source.row() >= array_controller->rows().size()) return std::nullopt;
    return array_controller->rows()[source.row()];
}

void Controller::copySelected(bool allFields) {
    const std::optional<DeviceRow> row = selectedRow();
    if (!row) return;
    QGuiApplication::clipboard()->setText(
        allFields ? QStringList{row->HomeHost, row->IP, row->DeviceType}.join(QLatin1Char('\t'))
                  : row->IP);
}

void Controller::openSelected(const char* scheme) {
    const std::optional<DeviceRow> row = selectedRow();
    if (!row) return;
    const QString ip = row->IP;
    // Only a device's address may become a URL: the text came from the
    // network, and loopback, multicast or broadcast are never a device.
    if (!IsPossibleDeviceAddress(std::string_view(ip.toLatin1().constData()))) return;
    // The page a box names for itself (checked to be http(s) on its own
    // address when it was heard), a vendor's http://IP, or its share; only
    // one that is known (the buttons' rule).
    const bool page = std::string_view(scheme) == "http";
    if (!whyNotOpen(!page).isEmpty()) return;
    const QUrl url(page ? row->Page : row->Share, QUrl::StrictMode);
    if (!url.isValid()) return;
    openUrl(url);
}

bool Controller::openUrl(const QUrl& url) {
    if (opener_(url)) return true;
    // Checked to be http(s) or smb on a device's address: ASCII once encoded.
    const QString address = url.toString(QUrl::FullyEncoded);
    qCWarning(lcWindow).noquote() << QStringLiteral("no program opened %1").arg(address);
    StatusLine::Action copy{
        caption("Status Copy", QStringLiteral("Copy address")),
        [this, address] {
            QGuiApplication::clipboard()->setText(address);
            status_.Tell(
                FillFields(caption("Status Copied", QStringLiteral("Copied %1: paste it into a "
                                                                   "web browser or file manager.")),
                           {address}),
                std::nullopt, kToldFor);
        },
        QKeySequence()};
    status_.Tell(FillFields(caption("Status No Opener",
                                    QStringLiteral("Nothing opened %1: no program on this "
                                                   "computer is set up to open it.")),
                            {address}),
                 std::move(copy), kFailureToldFor);
    return false;
}

void Controller::onShowDetails() {
    const std::optional<DeviceRow> row = selectedRow();
    if (!row || !whyNoDetails().isEmpty()) return;
    finder::Row found;
    found.ip = row->IP.toStdString();
    for (const finder::Row& r : finder_.Rows().rows) {
        if (r.ip == found.ip) found = r;
    }
    details_.Ask(found, row->HomeHost);
}

// A double click opens the row's page, as "Log In" does, by the same rule.
void Controller::onTableviewDoubleClicked() {
    if (whyNotOpen().isEmpty()) onLogin();
}

// The buttons' rule for opening a row, for every other way too: not while
// the search phase runs, not without a row, not a box that has left, and
// only a page or share that is known to be there.
QString Controller::whyNotOpen(bool share) const {
    if (!phaseOver_) return caption("Tip Wait", QStringLiteral("Wait until the search has ended."));
    const std::optional<DeviceRow> row = selectedRow();
    if (!row) return caption("Tip Select", QStringLiteral("Select a device in the list first."));
    if (!row->Gone.isEmpty()) {
        return caption("Tip Gone", QStringLiteral("This device has left the network."));
    }
    if (share && row->Share.isEmpty()) {
        return caption("Tip No Share", QStringLiteral("No shared folder is known on this device."));
    }
    if (!share && row->Page.isEmpty()) {
        return caption("Tip No Page", QStringLiteral("This device names no web page."));
    }
    return QString();
}

// Any box that is here may be asked (the dialog says so of one that serves
// no files), whether it names a web page or a share or not, during the
// search too: not one that left or that only the memory holds.
QString Controller::whyNoDetails() const {
    const std::optional<DeviceRow> row = selectedRow();
    if (!row) return caption("Tip Select", QStringLiteral("Select a device in the list first."));
    if (!row->Gone.isEmpty() || row->Absent) {
        return caption("Tip Gone", QStringLiteral("This device has left the network."));
    }
    return QString();
}

void Controller::tableViewSortDescriptorsDidChange() {
    out_.tableview->viewport()->update();
    qCInfo(lcWindow).noquote() << QStringLiteral(
        "count=11111");  // deliberate: the line as it stands
}

// The window's size and place, the column widths and the sort, from the last
// run.
void Controller::restoreLayout(const SettingsFile& settings) {
    const QByteArray geometry = settings.value(QStringLiteral("window/geometry")).toByteArray();
    if (!geometry.isEmpty()) out_.window->restoreGeometry(geometry);
    const QByteArray header = settings.value(QStringLiteral("window/header")).toByteArray();
    if (!header.isEmpty()) out_.tableview->horizontalHeader()->restoreState(header);
}

// Kept in the settings file beside the search settings, unless that file is
// one that cannot be used (then it is left alone).
void Controller::saveLayout() {
    if (!settingsProblem_.isEmpty()) return;
    const QString path = SettingsFile::UserPath();
    if (!SettingsFile(path).problem().isEmpty()) return;  // it changed meanwhile
    QSettings settings(path, QSettings::IniFormat);
    settings.setValue(QStringLiteral("window/geometry"), out_.window->saveGeometry());
    settings.setValue(QStringLiteral("window/header"),
                      out_.tableview->horizontalHeader()->saveState());
    settings.setValue(QStringLiteral("window/show_absent"),
                      remembered_->showAbsentAction()->isChecked());
    settings.sync();
}

void Controller::windowWillClose() {
    saveLayout();
    details_.Stop();
    if (mytimer_) mytimer_->stop();
    // No worker may still deliver into a registry that process exit tears down.
    finder_.Stop();
    QCoreApplication::exit(0);
}

void Controller::ReflashLanguage() {
    if (!parseOperation_) return;
    RefreshCaptions(*parseOperation_, {out_.tableview, out_.loginbutton, out_.refreshbutton,
                                       out_.storagebutton, out_.deviceListField, out_.window});
    DescribeForAssistiveTechnology(
        out_, [this](const char* key, const QString& english) { return caption(key, english); });
    out_.tableview->setAccessibleName(out_.deviceListField->text());
    status_.Retranslate();
    if (QAction* view = remembered_->viewMenuAction())
        view->setText(caption("Menu View", QStringLiteral("&View")));
    remembered_->showAbsentAction()->setText(
        caption("Menu Show Absent", QStringLiteral("Show devices &not found")));
    rowActions_->Refresh();
    // The status line in the user's language; screen readers hear it from
    // now on (the message shown now too).
    status_.SetAnnounce([this](const QString& text) { announcer_->Say(text); });
    showStatus();
    refreshShown();  // "last seen" in the user's language
}

void Controller::setButtonsEnabled(bool enabled) {
    phaseOver_ = enabled;
    updateButtons();
    updateEmptyNote();
}

// When a search phase ends with no row, the table says why that may be and
// what to do, in the user's language.
void Controller::updateEmptyNote() {
    status_.ShowEmpty(phaseOver_ && array_controller->rowCount() == 0, notices_,
                      finder_.Firewall());
}

// Refresh once the search phase is over; the two that act on a row only
// while one is selected, too.
// A disabled button says why in its tooltip.
void Controller::updateButtons() {
    const QString page = whyNotOpen(false);
    const QString share = whyNotOpen(true);
    out_.loginbutton->setEnabled(page.isEmpty());
    out_.loginbutton->setToolTip(page);
    out_.storagebutton->setEnabled(share.isEmpty());
    out_.storagebutton->setToolTip(share);
    out_.refreshbutton->setEnabled(phaseOver_);
    out_.refreshbutton->setToolTip(
        phaseOver_ ? QString()
                   : caption("Tip Wait", QStringLiteral("Wait until the search has ended.")));
    rowActions_->Refresh();  // the Device menu by the same rules
}

void Controller::reportStartProblems(std::vector<StartProblem> problems,
                                     std::optional<StartProblem> nothing) {
    notices_.Start(std::move(problems), std::move(nothing));
    showStatus();
}

QString Controller::caption(const char* key, const QString& fallback) const {
    if (parseOperation_) {
        const std::optional<FontNode> node = parseOperation_->entry(QString::fromLatin1(key));
        if (node && !node->String.isEmpty()) return node->String;
    }
    return fallback;  // no language file yet, or one without this entry
}

void Controller::showStatus() {
    status_.Show(notices_, settingsProblem_, remembered_->problems());
}

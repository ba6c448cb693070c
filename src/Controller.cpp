#include "Controller.h"
#include "src/language/LogCategories.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <QAbstractButton>

#include <QClipboard>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFile>
#include <QGuiApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QSettings>
#include <QShortcut>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QUrl>
#include <QVBoxLayout>
#include <QtGlobal>

#include "CaptionRefresh.h"
#include "DetailsDialog.h"
#include "RowActions.h"
#include "SettingsFile.h"
#include "details/Details.h"
#include "finder/SourceTable.h"
#include "netcommon/DeviceAddress.h"
#include "netcommon/SafeText.h"
#include "netcommon/SearchTargets.h"
#include "src/language/LanguageChoice.h"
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

// Names and descriptions for screen readers (AT-SPI). The buttons and labels
// are named by their own (translated) text, so only the widgets without text
// get a name; the table takes the heading's caption once the language file
// has been read (ReflashLanguage).
void DescribeForAssistiveTechnology(const Outlets& out) {
    const struct {
        QWidget* widget;
        const char* name;
        const char* description;
    } items[] = {
        {out.tableview, "Storage devices",
         "The storage devices found on the network: host name, address and product. Return or a "
         "double click opens the selected device's page; the Menu key shows what else can be "
         "done."},
        {out.loginbutton, nullptr, "Opens the selected device's web page in the browser."},
        {out.storagebutton, nullptr, "Opens the selected device's shared folders."},
        {out.refreshbutton, nullptr, "Searches the network again."},
        {out.countdownField, nullptr, "Seconds until the search ends."},
        {out.deviceListField, nullptr, "The heading of the device table."},
        {out.statusField, nullptr, "Why some storage devices may be missing, and what to do."},
    };
    for (const auto& item : items) {
        if (item.widget == nullptr) continue;
        if (item.name != nullptr) item.widget->setAccessibleName(QString::fromUtf8(item.name));
        item.widget->setAccessibleDescription(QString::fromUtf8(item.description));
    }
}

}  // namespace

Controller::Controller(const Outlets& outlets, QObject* parent)
    : QObject(parent),
      out_(outlets),
      array_controller(new DeviceTableModel(this)),
      sortProxy_(new QSortFilterProxyModel(this)) {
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
    DescribeForAssistiveTechnology(out_);
    emptyNote_ = new QLabel(view->viewport());
    emptyNote_->setObjectName(QStringLiteral("emptyNote"));
    emptyNote_->setWordWrap(true);
    emptyNote_->setTextFormat(Qt::RichText);
    emptyNote_->setAlignment(Qt::AlignCenter);
    emptyNote_->setMargin(16);
    emptyNote_->setAttribute(Qt::WA_TransparentForMouseEvents);
    emptyNote_->setAccessibleName(QStringLiteral("Why the list is empty"));
    emptyNote_->hide();
    auto* noteLayout = new QVBoxLayout(view->viewport());
    noteLayout->addWidget(emptyNote_);
    new RowActions(
        view, {[this] { onLogin(); }, [this] { onGotoStorage(); }, [this] { copySelected(false); },
               [this] { copySelected(true); }, [this] { onShowDetails(); },
               [this] { return selectedRow().has_value(); },
               [this](const char* key, const QString& english) { return caption(key, english); },
               [this] { return whyNotOpen(); }});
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
}

Controller::~Controller() {
    stopDetails();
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
    const SettingsFile settings;
    settingsProblem_ = settings.problem();
    if (!settingsProblem_.isEmpty()) qCWarning(lcWindow).noquote() << settingsProblem_;
    restoreLayout(settings);
    reportStartProblems(finder_.Start(SearchSettings(settings)));
    finder_.Search();
    counter_ = 0;
    setButtonsEnabled(false);
    mytimer_ = std::make_unique<QTimer>();
    mytimer_->setInterval(1000);
    connect(mytimer_.get(), &QTimer::timeout, this, &Controller::getDeviceList);
    mytimer_->start();
    count = 0;
}

void Controller::loadLanguage() {
    const QStringList preferred = language::PreferredLanguages();
    qCInfo(lcWindow).noquote() << QStringLiteral("current=%1").arg(preferred.value(0));
    const QString path =
        language::ResourcePath(language::ChooseResource(preferred), QStringLiteral("xml"));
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
    reportLogFailure();
    reportListFull();
    followSources();
    const finder::Snapshot now = finder_.Rows();
    if (counter_ >= kSearchTicks) {
        setButtonsEnabled(true);
        out_.countdownField->setText(QString());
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
    QVector<DeviceRow> rows;
    rows.reserve(static_cast<qsizetype>(now.rows.size()));
    for (const finder::Row& row : now.rows) rows.push_back(rowFor(row));
    if (static_cast<int>(rows.size()) == count && rows == device) return;
    rebuildRows(now.rows);
}

void Controller::rebuildRows(const std::vector<finder::Row>& found) {
    array_controller->removeAllObjects();
    device.clear();
    pages_.clear();
    for (const finder::Row& row : found) {
        device.push_back(rowFor(row));
        pages_.insert(QString::fromStdString(row.ip), QString::fromStdString(row.url));
    }
    array_controller->addObjects(device);
    count = static_cast<int>(found.size());
    // Device text reaches the console only escaped.
    for (const finder::Row& row : found) {
        qCInfo(lcWindow).noquote() << QStringLiteral("device row: %1 %2 %3")
                                          .arg(QString::fromStdString(SafeText(row.host)),
                                               QString::fromStdString(SafeText(row.ip)),
                                               QString::fromStdString(SafeText(row.product)));
    }
}

// A found box as the table shows it: what it is in the user's language, and
// a tooltip with the whole texts, the sources that found it (by the names
// the table of sources gives them) and the page Log In opens.
DeviceRow Controller::rowFor(const finder::Row& found) const {
    DeviceRow row = DeviceRow::FromRow(found);
    if (!found.vendorRow && found.model.empty() && !found.kind.empty()) {
        const std::string key = "Kind " + found.kind;
        row.DeviceType = caption(key.c_str(), row.DeviceType);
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
    lines << QStringLiteral("%1: %2").arg(caption("Tip Page", QStringLiteral("Page")),
                                          QString::fromStdString(SafeText(found.url)));
    // Rich text, every part escaped: a tooltip would take a box's name that
    // looks like markup for markup.
    for (QString& line : lines) line = line.toHtmlEscaped();
    row.ToolTip = QStringLiteral("<qt>%1</qt>").arg(lines.join(QStringLiteral("<br>")));
    return row;
}

// Keeps the status line in step with sources that stop working or come
// back (a daemon that goes away).
void Controller::followSources() {
    std::vector<StartProblem> now;
    for (StartProblem& p : finder_.SourceProblems()) {
        if (p.kind == StartProblem::Kind::Source) now.push_back(std::move(p));
    }
    auto keys = [](const std::vector<StartProblem>& problems) {
        std::vector<std::string> out;
        for (const StartProblem& p : problems)
            out.push_back(p.source + ":" + std::to_string(p.code));
        return out;
    };
    if (keys(now) == keys(sourceProblems_)) return;
    sourceProblems_ = std::move(now);
    showStatus();
}

void Controller::onRefreash() {
    array_controller->removeAllObjects();
    device.clear();
    finder_.NewSearch();
    count = 0;
    counter_ = 0;
    setButtonsEnabled(false);
}

void Controller::onLogin() {
    openSelected("http");
}

void Controller::onGotoStorage() {
    openSelected("smb");
}

std::optional<DeviceRow> Controller::selectedRow() const {
    QItemSelectionModel* selection = out_.tableview->selectionModel();
    const QModelIndex current = out_.tableview->currentIndex();
    const int row = current.isValid() ? current.row() : -1;
    if (row < 0 || row >= sortProxy_->rowCount() || selection == nullptr) return std::nullopt;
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
    // address when it was heard), else http://IP.
    const QString page = std::string_view(scheme) == "http" ? pages_.value(ip) : QString();
    const QUrl url(page.isEmpty() ? QStringLiteral("%1://%2").arg(QLatin1String(scheme), ip) : page,
                   QUrl::StrictMode);
    if (!url.isValid()) return;
    QDesktopServices::openUrl(url);
}

void Controller::onShowDetails() {
    const std::optional<DeviceRow> row = selectedRow();
    if (!row || !whyNotOpen().isEmpty()) return;
    finder::Row found;
    found.ip = row->IP.toStdString();
    for (const finder::Row& r : finder_.Rows().rows) {
        if (r.ip == found.ip) found = r;
    }
    stopDetails();
    if (details_ != nullptr) details_->close();
    details_ = new DetailsDialog(
        row->IP, row->HomeHost,
        [this](const char* key, const QString& english) { return caption(key, english); },
        [](const QUrl& url) { QDesktopServices::openUrl(url); }, out_.window);
    details_->setAttribute(Qt::WA_DeleteOnClose);
    // Closed before the answer came: its helper is killed, not waited for.
    connect(details_, &QObject::destroyed, this, [this, dialog = details_] {
        if (details_ != dialog) return;
        details_ = nullptr;
        detailsCancel_ = true;
    });
    details_->show();
    if (!details::ServesFiles(found)) {
        details_->showOffer({}, false);
        return;
    }
    const int request = ++detailsRequest_;
    detailsCancel_ = false;
    detailsThread_ = std::thread([this, found, request] {
        std::vector<finder::Row> rows{found};
        details::RunOptions options = details::DefaultOptions();
        options.cancel = &detailsCancel_;
        details::FillOffers(rows, options);
        // Queued to the UI thread; the controller joins this thread before
        // it goes, so `this` outlives the call.
        QMetaObject::invokeMethod(
            this,
            [this, offer = rows.front().offer, request] {
                if (details_ != nullptr && request == detailsRequest_)
                    details_->showOffer(offer, true);
            },
            Qt::QueuedConnection);
    });
}

void Controller::stopDetails() {
    if (!detailsThread_.joinable()) return;
    detailsCancel_ = true;
    detailsThread_.join();
}

// A double click opens the row's page, as "Log In" does, by the same rule.
void Controller::onTableviewDoubleClicked() {
    if (whyNotOpen().isEmpty()) onLogin();
}

// The buttons' rule for opening a row, for every other way too: not while
// the search phase runs.
QString Controller::whyNotOpen() const {
    if (phaseOver_) return QString();
    return caption("Tip Wait", QStringLiteral("Wait until the search has ended."));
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
    settings.sync();
}

void Controller::windowWillClose() {
    saveLayout();
    stopDetails();
    if (mytimer_) mytimer_->stop();
    // No worker may still deliver into a registry that process exit tears down.
    finder_.Stop();
    QCoreApplication::exit(0);
}

void Controller::ReflashLanguage() {
    if (!parseOperation_) return;
    if (!problems_.empty() || !sourceProblems_.empty()) showStatus();  // now in the user's language
    RefreshCaptions(*parseOperation_, {out_.tableview, out_.loginbutton, out_.refreshbutton,
                                       out_.storagebutton, out_.deviceListField, out_.window});
    out_.tableview->setAccessibleName(out_.deviceListField->text());
}

void Controller::setButtonsEnabled(bool enabled) {
    phaseOver_ = enabled;
    updateButtons();
    updateEmptyNote();
}

// True when an interface other than loopback is up with an IPv4 address.
bool Controller::hasNetwork() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return true;  // cannot tell: say nothing about it
    bool found = false;
    for (const ifaddrs* it = list; it != nullptr && !found; it = it->ifa_next) {
        found = it->ifa_addr != nullptr && it->ifa_addr->sa_family == AF_INET &&
                (it->ifa_flags & IFF_UP) != 0 && (it->ifa_flags & IFF_LOOPBACK) == 0;
    }
    freeifaddrs(list);
    return found;
}

// The ports on which the per-address searches get their answers.
QString Controller::answerPorts() const {
    QStringList ports;
    for (int port : finder_.AnswerPorts()) ports << QString::number(port);
    return ports.isEmpty() ? QStringLiteral("1530") : ports.join(QStringLiteral(", "));
}

// When a search phase ends with no row, the table says why that may be and
// what to do, in the user's language.
void Controller::updateEmptyNote() {
    const bool empty = phaseOver_ && array_controller->rowCount() == 0;
    emptyNote_->setVisible(empty);
    if (!empty) return;
    QStringList lines{
        QStringLiteral("<b>%1</b>")
            .arg(caption("Empty Title", QStringLiteral("No storage device was found."))
                     .toHtmlEscaped())};
    if (!hasNetwork()) {
        lines << caption("Empty No Network",
                         QStringLiteral("This computer has no network connection: no network "
                                        "interface with an IPv4 address is up. Connect it to the "
                                        "network, then press Refresh."))
                     .toHtmlEscaped();
    }
    for (const StartProblem& p : problems_) {
        if (p.kind == StartProblem::Kind::SearchMethod) lines << remedyText(p).toHtmlEscaped();
    }
    for (const StartProblem& p : sourceProblems_) lines << remedyText(p).toHtmlEscaped();
    lines << caption("Empty Same Network",
                     QStringLiteral("Check that the storage device is switched on and on the same "
                                    "network as this computer (the same router, not a guest "
                                    "network)."))
                 .toHtmlEscaped();
    lines << caption("Empty Firewall",
                     QStringLiteral("A firewall on this computer must let in UDP ports 67, 1900 "
                                    "and %1, or the devices' answers are lost."))
                 .arg(answerPorts())
                 .toHtmlEscaped();
    emptyNote_->setText(lines.join(QStringLiteral("<br><br>")));
}

// Refresh once the search phase is over; the two that act on a row only
// while one is selected, too.
void Controller::updateButtons() {
    const bool row = selectedRow().has_value();
    out_.loginbutton->setEnabled(phaseOver_ && row);
    out_.storagebutton->setEnabled(phaseOver_ && row);
    out_.refreshbutton->setEnabled(phaseOver_);
}

void Controller::reportStartProblems(std::vector<StartProblem> problems) {
    problems_.clear();
    for (StartProblem& p : problems) {
        if (p.kind == StartProblem::Kind::Source) {
            sourceProblems_.push_back(std::move(p));
        } else if (p.kind == StartProblem::Kind::Log) {
            logFailureShown_ = true;
            problems_.push_back(std::move(p));
        } else {
            problems_.push_back(std::move(p));
        }
    }
    showStatus();
}

QString Controller::caption(const char* key, const QString& fallback) const {
    if (parseOperation_) {
        const std::optional<FontNode> node = parseOperation_->entry(QString::fromLatin1(key));
        if (node && !node->String.isEmpty()) return node->String;
    }
    return fallback;  // no language file yet, or one without this entry
}

QString Controller::remedyText(const StartProblem& problem) const {
    const Remedy& remedy = RemedyFor(problem);
    const QString english = QString::fromUtf8(remedy.window);
    QString text = remedy.key != nullptr ? caption(remedy.key, english) : english;
    const std::string program = QCoreApplication::applicationFilePath().toStdString();
    for (const Remedy::Field field : remedy.windowFields) {
        text = text.arg(QString::fromStdString(RemedyField(field, problem, program)));
    }
    return text;
}

// What is lost and how to mend it, in the user's language, most pressing
// first.
QStringList Controller::statusNotes() const {
    QStringList notes;
    for (const StartProblem& p : problems_) {
        if (p.kind != StartProblem::Kind::Log) notes << remedyText(p);
    }
    if (!settingsProblem_.isEmpty()) notes << settingsProblem_;
    for (const StartProblem& p : problems_) {
        if (p.kind == StartProblem::Kind::Log) notes << remedyText(p);
    }
    // A source that works another way (asking the network itself) is news, not
    // an alarm: last.
    for (const StartProblem& p : sourceProblems_) notes << remedyText(p);
    notes.removeDuplicates();  // each said once
    return notes;
}

void Controller::reportLogFailure() {
    if (logFailureShown_) return;
    std::optional<StartProblem> failure = finder::Finder::LogProblem();
    if (!failure) return;
    logFailureShown_ = true;
    problems_.push_back(std::move(*failure));
    showStatus();
}

void Controller::reportListFull() {
    if (listFullShown_) return;
    std::optional<StartProblem> full = finder_.ListFullProblem();
    if (!full) return;
    listFullShown_ = true;
    problems_.push_back(std::move(*full));
    showStatus();
}

// One message at a time, the most pressing; every message in its tooltip.
// The text can be selected and copied.
void Controller::showStatus() {
    const QStringList notes = statusNotes();
    for (const QString& note : notes)
        qCInfo(lcWindow).noquote() << QStringLiteral("status: %1").arg(note);
    if (out_.statusField == nullptr) return;
    out_.statusField->setTextInteractionFlags(Qt::TextSelectableByMouse |
                                              Qt::TextSelectableByKeyboard);
    out_.statusField->setText(notes.value(0));
    out_.statusField->setToolTip(notes.size() > 1 ? notes.join(QLatin1Char('\n')) : QString());
    out_.statusField->setVisible(!notes.isEmpty());
}

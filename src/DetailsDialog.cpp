/*
 * Builds and fills the dialog that shows what one device's file service offers a guest. The
 * constructor lays out an address label, a status line, the share list, three labels hidden until
 * needed and the Open and Close buttons. showOffer rebuilds the list, storing each share's smb URL
 * in the item's UserRole data, then picks the status text, shows only the labels that apply and
 * speaks the answer through the Announcer. openCurrent reads the current item's URL back and hands
 * it to the open callback. ShareUrl, CutNote and TipLines depend only on their arguments, so the
 * row tooltip and the dialog use the same wording.
 */
#include "DetailsDialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "Announcer.h"
#include "WindowTheme.h"
#include "netcommon/DeviceAddress.h"
#include "netcommon/SafeText.h"

namespace {

// Device text for a person: escaped (SafeText), never raw.
QString Shown(const std::string& text) {
    return QString::fromStdString(SafeText(text));
}

// Shared by TipLines and showOffer, so the tooltip and the dialog give the same SMB1 warning under
// the same key.
QString Smb1Warning(const DetailsDialog::Caption& caption) {
    return caption("Details Smb1",
                   QStringLiteral("Warning: this device still accepts SMB1, an old and "
                                  "insecure protocol. Turn SMB1 off in its settings."));
}

}  // namespace

DetailsDialog::DetailsDialog(const QString& ip, const QString& host, Caption caption,
                             std::function<void(const QUrl&)> open, QWidget* parent)
    : QDialog(parent), ip_(ip), caption_(std::move(caption)), open_(std::move(open)) {
    setObjectName(QStringLiteral("detailsDialog"));
    setWindowTitle(caption_("Details Title", QStringLiteral("Details of %1")).arg(host));
    auto* layout = new QVBoxLayout(this);
    // Plain text, so a host name containing markup is shown literally rather than rendered as rich
    // text.
    auto* address = new QLabel(QStringLiteral("%1 (%2)").arg(host, ip), this);
    address->setTextFormat(Qt::PlainText);
    layout->addWidget(address);
    status_ = new QLabel(
        caption_("Details Asking", QStringLiteral("Asking the device what it shares…")), this);
    status_->setObjectName(QStringLiteral("detailsStatus"));
    status_->setWordWrap(true);
    layout->addWidget(status_);
    shares_ = new QListWidget(this);
    shares_->setObjectName(QStringLiteral("detailsShares"));
    shares_->setAccessibleName(caption_("Details Shares", QStringLiteral("Shares")));
    layout->addWidget(shares_);
    cut_ = new QLabel(this);
    cut_->setObjectName(QStringLiteral("detailsCut"));
    cut_->setWordWrap(true);
    cut_->hide();
    layout->addWidget(cut_);
    dialect_ = new QLabel(this);
    dialect_->setObjectName(QStringLiteral("detailsDialect"));
    dialect_->hide();
    layout->addWidget(dialect_);
    warning_ = new QLabel(this);
    warning_->setObjectName(QStringLiteral("detailsWarning"));
    warning_->setWordWrap(true);
    // Red that stays readable on the dialog's colour, light or dark.
    QPalette warningColours = warning_->palette();
    warningColours.setColor(QPalette::WindowText, theme::WarningText(warningColours));
    warning_->setPalette(warningColours);
    QFont bold = warning_->font();
    bold.setBold(true);
    warning_->setFont(bold);
    warning_->hide();
    layout->addWidget(warning_);
    auto* buttons = new QDialogButtonBox(this);
    openButton_ = buttons->addButton(caption_("Menu Open Share", QStringLiteral("Open share")),
                                     QDialogButtonBox::ActionRole);
    // Starts off because the list is empty; the currentRowChanged connection below enables it for
    // any row of 0 or more and disables it at -1.
    openButton_->setEnabled(false);
    QPushButton* close = buttons->addButton(QDialogButtonBox::Close);
    close->setText(caption_("Details Close", QStringLiteral("Close")));
    layout->addWidget(buttons);
    connect(openButton_, &QPushButton::clicked, this, &DetailsDialog::openCurrent);
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    // Activating an item opens it the same way as the Open button, through openCurrent.
    connect(shares_, &QListWidget::itemActivated, this, &DetailsDialog::openCurrent);
    connect(shares_, &QListWidget::currentRowChanged, this,
            [this](int row) { openButton_->setEnabled(row >= 0); });
    announcer_ = new Announcer(this);
    resize(420, 320);
}

QUrl DetailsDialog::ShareUrl(const QString& ip, const std::string& name) {
    // An ip that IsPossibleDeviceAddress rejects yields an empty, invalid QUrl, which openCurrent
    // then skips.
    if (!IsPossibleDeviceAddress(std::string_view(ip.toLatin1().constData()))) return QUrl();
    QUrl url;
    url.setScheme(QStringLiteral("smb"));
    url.setHost(ip);
    // Encoded whole: a '/', '?' or '#' in a name stays part of the name.
    url.setPath(QLatin1Char('/') + QString::fromLatin1(QUrl::toPercentEncoding(
                                       QString::fromUtf8(name.data(), int(name.size())))),
                QUrl::TolerantMode);
    return url;
}

QString DetailsDialog::CutNote(const finder::FileOffer& offer, size_t shown,
                               const Caption& caption) {
    // Counts every share actually received even when the stated total is lower, e.g. total 0 with
    // 3 shares counts as 3.
    const size_t total = std::max(offer.total, offer.shares.size());
    // No note when the offer is unknown or refused, or when the list is not truncated and nothing
    // is hidden. For example, total 2000 with 1000 shown and no truncation gives "2,000 shares;
    // 1,000 shown" in an English locale.
    if (!offer.known || offer.refused || (!offer.truncated && shown >= total)) return {};
    const QLocale locale;
    const QString listed = locale.toString(static_cast<qulonglong>(total));
    const QString count = locale.toString(static_cast<qulonglong>(shown));
    if (offer.CutOff()) {
        return caption("Details Cut Off", QStringLiteral("List cut off after %1 shares; %2 shown"))
            .arg(listed, count);
    }
    return caption("Details Cut", QStringLiteral("%1 shares; %2 shown")).arg(listed, count);
}

QStringList DetailsDialog::TipLines(const finder::FileOffer& offer, const Caption& caption) {
    QStringList lines;
    if (offer.known && !offer.refused) {
        // Caps the names at kTipShares and passes that same count to CutNote, so 25 listed shares
        // give 10 names plus "25 shares; 10 shown".
        const size_t shown = std::min(offer.shares.size(), kTipShares);
        QStringList names;
        for (size_t i = 0; i < shown; ++i) names << Shown(offer.shares[i].name);
        // A known, open offer with no shares still produces this line, with "-" in place of names.
        lines << QStringLiteral("%1 %2").arg(
            caption("Details Guest", QStringLiteral("Shares a guest may open:")),
            names.isEmpty() ? QStringLiteral("-") : names.join(QStringLiteral(", ")));
        const QString cut = CutNote(offer, shown, caption);
        if (!cut.isEmpty()) lines << cut;
    }
    // Added even when the listing was refused, as long as the offer is known and the SMB1 probe
    // ran.
    if (offer.known && offer.probed && offer.smb1) lines << Smb1Warning(caption);
    return lines;
}

void DetailsDialog::showOffer(const finder::FileOffer& offer, bool servesFiles) {
    // Cleared first so that repeated calls replace the list instead of adding to it.
    shares_->clear();
    for (const finder::Share& share : offer.shares) {
        const QString text = share.comment.empty() ? Shown(share.name)
                                                   : QStringLiteral("%1 — %2").arg(
                                                         Shown(share.name), Shown(share.comment));
        auto* item = new QListWidgetItem(text, shares_);
        // Each item carries its own URL; an invalid one, from a rejected ip, makes openCurrent do
        // nothing for it.
        item->setData(Qt::UserRole, ShareUrl(ip_, share.name));
    }
    // servesFiles is checked before known because DetailsRequest passes an empty offer with
    // servesFiles false, which would otherwise read as "did not answer".
    if (!servesFiles) {
        status_->setText(
            caption_("Details No Files", QStringLiteral("This device does not share folders.")));
    } else if (!offer.known) {
        status_->setText(
            caption_("Details No Answer", QStringLiteral("The device did not answer in time.")));
    } else if (offer.refused) {
        status_->setText(
            caption_("Details Login",
                     QStringLiteral("The device asks for a log-in before it lists its shares.")));
    } else if (offer.shares.empty()) {
        status_->setText(
            caption_("Details None", QStringLiteral("The device shares no folder with guests.")));
    } else {
        status_->setText(caption_("Details Guest", QStringLiteral("Shares a guest may open:")));
    }
    // The text is set on every call, but the label is shown only when the device reported a
    // dialect.
    dialect_->setVisible(!offer.dialect.empty());
    dialect_->setText(caption_("Details Dialect", QStringLiteral("Newest protocol version: %1"))
                          .arg(Shown(offer.dialect)));
    // Same condition as the tooltip's warning, apart from the known check.
    warning_->setVisible(offer.probed && offer.smb1);
    warning_->setText(Smb1Warning(caption_));
    // The dialog list holds every share, so all of them count as shown; CutNote then speaks only
    // when the box listed more than it sent or the list was cut off.
    const QString cut = servesFiles ? CutNote(offer, offer.shares.size(), caption_) : QString();
    cut_->setVisible(!cut.isEmpty());
    cut_->setText(cut);
    // Making row 0 current fires currentRowChanged, which enables the Open button.
    if (shares_->count() > 0) shares_->setCurrentRow(0);
    // The first shares by name: a box may list a thousand, which nobody
    // wants read out; the list holds them all.
    QStringList names;
    for (const finder::Share& share : offer.shares) {
        // With 12 shares this yields 10 names and then "…". With exactly 10, the loop ends before
        // this check runs again, so no "…" is added.
        if (names.size() == kSharesSaid) {
            names << QStringLiteral("…");
            break;
        }
        names << Shown(share.name);
    }
    // When no shares are listed, only the status text is spoken.
    announcer_->Say(names.isEmpty() ? status_->text()
                                    : QStringLiteral("%1 %2").arg(
                                          status_->text(), names.join(QStringLiteral(", "))));
}

void DetailsDialog::openCurrent() {
    const QListWidgetItem* item = shares_->currentItem();
    // With no current item, for example an empty list, there is nothing to open.
    if (item == nullptr) return;
    const QUrl url = item->data(Qt::UserRole).toUrl();
    // Skipped both for an invalid URL and when no open callback was given.
    if (url.isValid() && open_) open_(url);
}

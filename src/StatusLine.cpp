#include "StatusLine.h"

#include <QCoreApplication>
#include <QLabel>
#include <QTableView>
#include <QVBoxLayout>

#include "netcommon/LocalInterfaces.h"
#include "src/language/LogCategories.h"
#include "startup/Remedies.h"

StatusLine::StatusLine(QLabel* field, QTableView* table, Caption caption)
    : field_(field), note_(new QLabel(table->viewport())), caption_(std::move(caption)) {
    note_->setObjectName(QStringLiteral("emptyNote"));
    note_->setWordWrap(true);
    note_->setTextFormat(Qt::RichText);
    note_->setAlignment(Qt::AlignCenter);
    note_->setMargin(16);
    note_->setAttribute(Qt::WA_TransparentForMouseEvents);
    note_->setAccessibleName(QStringLiteral("Why the list is empty"));  // see Retranslate
    note_->hide();
    auto* layout = new QVBoxLayout(table->viewport());
    layout->addWidget(note_);
}

void StatusLine::Retranslate() {
    note_->setAccessibleName(caption_("A11y Empty", QStringLiteral("Why the list is empty")));
}

QString StatusLine::RemedyText(const StartProblem& problem) const {
    const Remedy& remedy = RemedyFor(problem);
    const QString english = QString::fromUtf8(remedy.window);
    QString text = remedy.key != nullptr ? caption_(remedy.key, english) : english;
    const std::string program = QCoreApplication::applicationFilePath().toStdString();
    for (const Remedy::Field field : remedy.windowFields) {
        text = text.arg(QString::fromStdString(RemedyField(field, problem, program)));
    }
    return text;
}

void StatusLine::Show(const Notices& notices, const QString& settings, const QStringList& memory) {
    QStringList notes;
    for (const StartProblem& p : notices.General()) {
        if (p.kind != StartProblem::Kind::Log) notes << RemedyText(p);
    }
    if (!settings.isEmpty()) notes << settings;
    notes << memory;
    for (const StartProblem& p : notices.General()) {
        if (p.kind == StartProblem::Kind::Log) notes << RemedyText(p);
    }
    // A source that works another way (asking the network itself) is news, not
    // an alarm: last.
    for (const StartProblem& p : notices.Sources()) notes << RemedyText(p);
    notes.removeDuplicates();  // each said once
    for (const QString& note : notes)
        qCInfo(lcWindow).noquote() << QStringLiteral("status: %1").arg(note);
    if (field_ == nullptr) return;
    field_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    field_->setText(notes.value(0));
    if (announce_ && notes.value(0) != said_) {
        said_ = notes.value(0);
        announce_(said_);
    }
    field_->setToolTip(notes.size() > 1 ? notes.join(QLatin1Char('\n')) : QString());
    field_->setVisible(!notes.isEmpty());
}

void StatusLine::ShowEmpty(bool empty, const Notices& notices,
                           const finder::FirewallPorts& firewall) {
    note_->setVisible(empty);
    if (!empty) return;
    QStringList lines{
        QStringLiteral("<b>%1</b>")
            .arg(caption_("Empty Title", QStringLiteral("No storage device was found."))
                     .toHtmlEscaped())};
    if (LocalAddresses().empty()) {
        lines << caption_("Empty No Network",
                          QStringLiteral("This computer has no network connection: no network "
                                         "interface with an IPv4 address is up. Connect it to the "
                                         "network, then press Refresh."))
                     .toHtmlEscaped();
    }
    for (const StartProblem& p : notices.General()) {
        if (p.kind == StartProblem::Kind::SearchMethod) lines << RemedyText(p).toHtmlEscaped();
    }
    for (const StartProblem& p : notices.Sources()) lines << RemedyText(p).toHtmlEscaped();
    lines << caption_("Empty Same Network",
                      QStringLiteral("Check that the storage device is switched on and on the same "
                                     "network as this computer (the same router, not a guest "
                                     "network)."))
                 .toHtmlEscaped();
    const QString from = QString::fromStdString(PortList(firewall.from));
    lines << (firewall.to.empty()
                  ? caption_(kFirewallFromKey, QString::fromUtf8(kFirewallFromWindow)).arg(from)
                  : caption_(kFirewallKey, QString::fromUtf8(kFirewallWindow))
                        .arg(QString::fromStdString(PortList(firewall.to)), from))
                 .toHtmlEscaped();
    note_->setText(lines.join(QStringLiteral("<br><br>")));
}

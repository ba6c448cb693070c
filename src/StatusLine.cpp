/*
 * Renders what the window tells the user. Show gathers the notices' remedies, the settings' and
 * memory's problems into one ordered list without duplicates. Tell lays a timed message, with an
 * optional button, over that list. Render puts whichever is current into the field, its tooltip,
 * the button and the screen-reader announcement. ShowEmpty builds a separate rich-text note over
 * the table's viewport. The timer and the button both return to the notes through EndMessage.
 */
#include "StatusLine.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLabel>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include "src/language/LogCategories.h"
#include "startup/Remedies.h"

// Walks the text once. "%n", with n from 1 to the number of fields, becomes fields[n-1], and both
// characters are consumed, so an inserted field is never scanned again. Example: "%1 on %2" with
// {"a", "%2"} gives "a on %2". "%0", "%x", a trailing "%", and "%3" with only two fields are all
// copied unchanged.
QString FillFields(const QString& text, const QStringList& fields) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == QLatin1Char('%') && i + 1 < text.size()) {
            // digitValue gives -1 for a non-digit, which the range check rejects. Only one digit
            // is read, so "%10" becomes field 1 followed by "0".
            const int n = text[i + 1].digitValue();
            if (n >= 1 && n <= fields.size()) {
                out += fields[n - 1];
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

StatusLine::StatusLine(QLabel* field, QAbstractButton* button, QTableView* table, Caption caption)
    : field_(field),
      button_(button),
      note_(new QLabel(table->viewport())),
      timer_(new QTimer(note_)),
      caption_(std::move(caption)) {
    note_->setObjectName(QStringLiteral("emptyNote"));
    note_->setWordWrap(true);
    note_->setTextFormat(Qt::RichText);
    note_->setAlignment(Qt::AlignCenter);
    note_->setMargin(16);
    // Clicks pass through the note to the table beneath it.
    note_->setAttribute(Qt::WA_TransparentForMouseEvents);
    note_->setAccessibleName(QStringLiteral("Why the list is empty"));  // see Retranslate
    note_->hide();
    // The layout keeps the note sized to the viewport and centred in it, whatever the table's
    // size.
    auto* layout = new QVBoxLayout(table->viewport());
    layout->addWidget(note_);
    timer_->setObjectName(QStringLiteral("statusMessageTimer"));
    timer_->setSingleShot(true);
    QObject::connect(timer_, &QTimer::timeout, note_, [this] { EndMessage(); });
    if (button_ != nullptr) {
        button_->hide();
        QObject::connect(button_, &QAbstractButton::clicked, note_, [this] {
            // Guards a click that comes after the message has ended.
            if (!action_) return;
            // The function is copied first because EndMessage resets action_, which would destroy
            // it before it runs. A Tell made inside run therefore sets a new message that nothing
            // clears afterwards.
            const std::function<void()> run = action_->run;
            EndMessage();
            run();  // may tell a message of its own
        });
    }
}

void StatusLine::Retranslate() {
    // Uses the same English fallback as the constructor, for the case where the language file
    // lacks the key.
    note_->setAccessibleName(caption_("A11y Empty", QStringLiteral("Why the list is empty")));
}

// The remedy's window text is translated only when it has a key. Each of its window fields is
// computed from the problem and the program's path, in order, so the first field fills %1, the
// second %2, and so on.
QString StatusLine::RemedyText(const StartProblem& problem) const {
    const Remedy& remedy = RemedyFor(problem);
    const QString english = QString::fromUtf8(remedy.window);
    const QString text = remedy.key != nullptr ? caption_(remedy.key, english) : english;
    const std::string program = QCoreApplication::applicationFilePath().toStdString();
    QStringList fields;
    for (const Remedy::Field field : remedy.windowFields) {
        fields << QString::fromStdString(RemedyField(field, problem, program));
    }
    return FillFields(text, fields);
}

// Order of the notes: the problem that stops all searching, general non-log problems, settings,
// memory, log problems, then the sources.
void StatusLine::Show(const Notices& notices, const QString& settings, const QStringList& memory) {
    QStringList notes;
    if (notices.Nothing()) notes << RemedyText(*notices.Nothing());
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
    // Keeps the first occurrence, so a repeated note keeps its most pressing place.
    notes.removeDuplicates();  // each said once
    for (const QString& note : notes) {
        // Only notes absent from the previous list are logged, so repeated Show calls do not
        // repeat lines.
        if (!notes_.contains(note))
            qCInfo(lcWindow).noquote() << QStringLiteral("status: %1").arg(note);
    }
    // A message being told stays shown over the new notes until its timer ends.
    notes_ = notes;
    Render();
}

void StatusLine::Tell(const QString& text, std::optional<Action> action,
                      std::chrono::milliseconds shown) {
    // Logged on every call, unlike the notes. Restarting the timer replaces any message and action
    // already shown.
    qCInfo(lcWindow).noquote() << QStringLiteral("status: %1").arg(text);
    message_ = text;
    action_ = std::move(action);
    timer_->start(shown);
    Render();
}

void StatusLine::EndMessage() {
    timer_->stop();
    message_.clear();
    action_.reset();
    Render();
}

void StatusLine::Render() {
    if (field_ == nullptr) return;
    // value(0) gives "" for an empty list, which hides the field.
    const QString shown = message_.isEmpty() ? notes_.value(0) : message_;
    field_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    field_->setText(shown);
    // A new message is said to screen readers (the notes' and what the user
    // just did alike), once.
    if (announce_ && shown != said_) {
        // said_ is updated even to "", so a message that comes back after an empty spell is
        // announced again.
        said_ = shown;
        if (!shown.isEmpty()) announce_(said_);
    }
    // The tooltip lists every note only when the field cannot show them all.
    field_->setToolTip(notes_.size() > 1 ? notes_.join(QLatin1Char('\n')) : QString());
    field_->setVisible(!shown.isEmpty());
    if (button_ == nullptr) return;
    button_->setVisible(action_.has_value());
    button_->setText(action_ ? action_->caption : QString());
    button_->setShortcut(action_ ? action_->keys : QKeySequence());
}

void StatusLine::ShowEmpty(bool empty, const Notices& notices,
                           const finder::FirewallPorts& firewall) {
    note_->setVisible(empty);
    // Hiding leaves the old text in place; it is rebuilt on the next empty call.
    if (!empty) return;
    QStringList lines;  // below the title
    const std::optional<StartProblem>& nothing = notices.Nothing();
    if (nothing) lines << RemedyText(*nothing);
    // Without a network nothing else can help; with sources that cannot run,
    // only what would mend them.
    if (!nothing || nothing->kind != StartProblem::Kind::NoNetwork) {
        for (const StartProblem& p : notices.General()) {
            if (p.kind == StartProblem::Kind::SearchMethod) lines << RemedyText(p);
        }
        for (const StartProblem& p : notices.Sources()) lines << RemedyText(p);
    }
    if (!nothing) {
        lines << caption_("Empty Same Network",
                          QStringLiteral("Check that the storage device is switched on and on the "
                                         "same network as this computer (the same router, not a "
                                         "guest network)."));
        const QString from = QString::fromStdString(PortList(firewall.from));
        // With no inbound ports, a one-field text names the outbound ports; otherwise the inbound
        // ports fill %1 and the outbound ports fill %2.
        lines << (firewall.to.empty()
                      ? FillFields(
                            caption_(kFirewallFromKey, QString::fromUtf8(kFirewallFromWindow)),
                            {from})
                      : FillFields(caption_(kFirewallKey, QString::fromUtf8(kFirewallWindow)),
                                   {QString::fromStdString(PortList(firewall.to)), from}));
    }
    QStringList html{
        QStringLiteral("<b>%1</b>")
            .arg(caption_("Empty Title", QStringLiteral("No storage device was found."))
                     .toHtmlEscaped())};
    // Every line is escaped, so a name from the LAN cannot become markup in the rich-text note.
    for (const QString& line : lines) html << line.toHtmlEscaped();
    const QString text = html.join(QStringLiteral("<br><br>"));
    // Logged only when the text changes, so repeated calls with the same state stay quiet.
    if (note_->text() != text) {
        qCInfo(lcWindow).noquote()
            << QStringLiteral("empty list: %1").arg(lines.join(QLatin1Char(' ')));
    }
    note_->setText(text);
}

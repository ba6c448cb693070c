#include "Announcer.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QWidget>

#include "netcommon/SafeText.h"
#include "src/language/LogCategories.h"

namespace {

// Qt asks the factories for each class of a widget, most derived first: a
// plain QWidget named kObjectName is a notification.
QAccessibleInterface* NotificationFactory(const QString& className, QObject* object) {
    if (className != QLatin1String("QWidget") || object == nullptr || !object->isWidgetType() ||
        object->objectName() != QLatin1String(Announcer::kObjectName)) {
        return nullptr;
    }
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Notification);
}

}  // namespace

Announcer::Announcer(QWidget* parent) : QObject(parent), notification_(new QWidget(parent)) {
    static const bool installed = [] {
        QAccessible::installFactory(&NotificationFactory);
        return true;
    }();
    (void)installed;
    notification_->setObjectName(QLatin1String(kObjectName));
    // Outside every layout, of no size: nothing to see, nothing to click.
    notification_->setGeometry(0, 0, 0, 0);
    notification_->setFocusPolicy(Qt::NoFocus);
    notification_->setAttribute(Qt::WA_TransparentForMouseEvents);
    notification_->hide();
}

void Announcer::Say(const QString& text) {
    if (text.isEmpty()) return;
    qCInfo(lcWindow).noquote()
        << QStringLiteral("announce: %1").arg(QString::fromStdString(SafeText(text.toStdString())));
    notification_->hide();
    notification_->setAccessibleName(text);
    // Appearing is what a screen reader hears (Qt sends ObjectShow when a
    // shown window's child is shown); a window not shown yet has no
    // listener to tell.
    notification_->show();
}

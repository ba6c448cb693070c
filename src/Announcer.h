// Says something to the user's screen reader without moving the focus: the
// end of a search and what it found, a new status line. Qt 6.4 has no
// announcement event (QAccessibleAnnouncementEvent came with 6.8), and its
// AT-SPI bridge drops QAccessible::Alert; what screen readers do speak,
// whatever has the focus, is a notification that appears. So the announcer
// keeps a widget of no size, invisible on the screen, whose accessible role
// is Notification: to say a text it takes the text as its accessible name
// and appears again (AT-SPI: object:state-changed:showing on a
// "notification", which Orca speaks as "notification TEXT").
//
// Every text said is also logged (nasfinder.window: "announce: TEXT").
//
// Threads: the UI thread. Ownership: the widget is a child of `parent`, the
// window the text belongs to; the announcer is a child of it too.
#pragma once

#include <QObject>
#include <QString>

class QWidget;

class Announcer : public QObject {
    Q_OBJECT
public:
    explicit Announcer(QWidget* parent);

    // Says `text` (nothing for an empty one). The same text twice in a row
    // is said twice: a second search that ends alike is news again.
    void Say(const QString& text);

    // The widget screen readers see (tests).
    QWidget* notification() const { return notification_; }

    // The object name that gives a widget the Notification role.
    static constexpr const char* kObjectName = "announcement";

private:
    QWidget* notification_;
};

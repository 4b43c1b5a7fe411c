#pragma once
// What a screen reader says by itself, without the user moving to it: a ring, an answer, a door opened or not,
// a call ended, the engine lost and back.
//
// Qt 6.4 sends no alert events over AT-SPI, so the notice is an object of the notification role: each text
// becomes its name and it reports itself shown again, the event Orca (and other AT-SPI readers) speak for a
// notification. The widget has no size: it is for screen readers only.
#include <QString>
#include <QWidget>

class SpokenNotice : public QWidget {
    Q_OBJECT
public:
    explicit SpokenNotice(QWidget* parent);

    // Says `text` now; empty says nothing.
    void Say(const QString& text);
    // The last text said.
    QString Text() const { return FText; }

signals:
    // Each text as it is said.
    void Said(const QString& text);

private:
    QString FText;
};

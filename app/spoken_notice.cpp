/*
 * A zero-size widget whose accessible interface has the notification role and takes its name from
 * the last text said; the interface comes from a factory installed on the first construction.
 * Say() stores the text, then sends a name change and a show event in that order, so the reader
 * already finds the new name when it speaks the shown notice.
 */
#include "app/spoken_notice.h"

#include <QAccessible>
#include <QAccessibleWidget>

namespace {
class SpokenNoticeAccessible : public QAccessibleWidget {
public:
    explicit SpokenNoticeAccessible(SpokenNotice* notice) : QAccessibleWidget(notice, QAccessible::Notification) {}
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name)
            return static_cast<const SpokenNotice*>(widget())->Text();
        return QAccessibleWidget::text(kind);
    }
};

// Answers only for this class name and returns null for every other object, so other factories and
// Qt's defaults handle those.
QAccessibleInterface* NoticeInterface(const QString& className, QObject* object) {
    if (className == QLatin1String("SpokenNotice") && object && object->isWidgetType())
        return new SpokenNoticeAccessible(static_cast<SpokenNotice*>(object));
    return nullptr;
}
} // namespace

SpokenNotice::SpokenNotice(QWidget* parent) : QWidget(parent) {
    // A function-local static, so the factory is installed once per process however many notices
    // are made.
    static const bool installed = [] {
        QAccessible::installFactory(NoticeInterface);
        return true;
    }();
    Q_UNUSED(installed);
    setObjectName(QStringLiteral("SpokenNotice"));
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setGeometry(0, 0, 0, 0);
}

void SpokenNotice::Say(const QString& text) {
    // Empty text keeps the last text, sends no event and emits nothing.
    if (text.isEmpty())
        return;
    FText = text;
    QAccessibleEvent named(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&named);
    QAccessibleEvent shown(this, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
    emit Said(text);
}

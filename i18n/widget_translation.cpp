/*
 * Walks a window and every named descendant and looks up a translation for each listed string
 * property, for each tab page's title and tool tip, and for each combo item, using the window's
 * objectName as the section. Before a text is first replaced, translate stores the design text in
 * a dynamic property, so a later pass that finds no translation can restore it.
 */
#include "i18n/widget_translation.h"

#include "i18n/language_engine.h"

#include <QComboBox>
#include <QLineEdit>
#include <QMetaProperty>
#include <QTabWidget>
#include <QWidget>

namespace {

const char* const translatedProperties[] = {"windowTitle", "text",      "title",          "toolTip",
                                            "statusTip",   "whatsThis", "placeholderText"};

// Sets the text of `object`.`property` to its translation, or back to its design text. The design text is
// kept on the object (as a dynamic property) the first time it is replaced.
template <typename Get, typename Set>
void translate(QObject* object, const QString& property, const QString& window, const TLangManEngine& engine, Get get,
               Set set) {
    const auto translation = engine.Translation(window, object->objectName(), property);
    // For example, the design text of a toolTip is kept under "qorinDesign_toolTip", and the text
    // of combo item 2 is kept on the combo under "qorinDesign_item2".
    const QByteArray designKey = "qorinDesign_" + property.toUtf8();
    const QVariant design = object->property(designKey);
    if (translation) {
        // The design text is saved only once, so translating again never overwrites the original
        // with the previous language's text.
        if (!design.isValid())
            object->setProperty(designKey, get());
        set(*translation);
    } else if (design.isValid()) {
        set(design.toString());
    }
}

// Objects without a name cannot be looked up, and names beginning with "qt_" belong to Qt's own
// internal children.
bool skipped(const QObject* object) {
    return object->objectName().isEmpty() || object->objectName().startsWith("qt_");
}

void translateObject(QObject* object, const QString& window, const TLangManEngine& engine) {
    for (const char* property : translatedProperties) {
        const int index = object->metaObject()->indexOfProperty(property);
        // Only properties that exist and are declared as QString are touched; any other type or a
        // missing property is skipped.
        if (index < 0 || object->metaObject()->property(index).metaType().id() != QMetaType::QString)
            continue;
        if (qobject_cast<QLineEdit*>(object) && qstrcmp(property, "text") == 0)
            continue;
        translate(
            object, property, window, engine, [&] { return object->property(property); },
            [&](const QString& text) { object->setProperty(property, text); });
    }

    // Tab texts belong to the tab widget, not the page, so they are looked up under the page's
    // name but read and written by index i.
    if (auto* tabs = qobject_cast<QTabWidget*>(object)) {
        for (int i = 0; i < tabs->count(); ++i) {
            QWidget* page = tabs->widget(i);
            if (skipped(page))
                continue;
            translate(
                page, "title", window, engine, [&] { return QVariant(tabs->tabText(i)); },
                [&](const QString& text) { tabs->setTabText(i, text); });
            translate(
                page, "tabToolTip", window, engine, [&] { return QVariant(tabs->tabToolTip(i)); },
                [&](const QString& text) { tabs->setTabToolTip(i, text); });
        }
    }

    // Items are keyed by position, so inserting or reordering items changes which translation each
    // item receives.
    if (auto* combo = qobject_cast<QComboBox*>(object)) {
        for (int i = 0; i < combo->count(); ++i)
            translate(
                combo, "item" + QString::number(i), window, engine, [&] { return QVariant(combo->itemText(i)); },
                [&](const QString& text) { combo->setItemText(i, text); });
    }
}

} // namespace

void TranslateWindow(QWidget* window, const TLangManEngine& engine) {
    if (!window)
        return;
    const QString section = window->objectName();
    translateObject(window, section, engine);
    // findChildren searches recursively by default, so controls inside nested layouts, menus and
    // actions are reached as well; the window itself is never filtered by skipped.
    for (QObject* object : window->findChildren<QObject*>()) {
        if (!skipped(object))
            translateObject(object, section, engine);
    }
}

void TranslateWindow(QWidget* window) {
    TranslateWindow(window, LangManEngine());
}

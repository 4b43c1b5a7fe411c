/*
 * Collects the translatable strings that a Qt Designer .ui file holds, one Window per file, each
 * keyed by control name and property. Read streams the XML and keeps a stack of the enclosing
 * widget or action elements and a stack of element names. It also keeps a current key, which is
 * set when a property or tab attribute opens and cleared once its string is taken or the element
 * closes. Combo box entries are keyed item0, item1 and so on by counting the items each owner has
 * closed. AllWindows runs Read over the .ui files under a folder, skipping build, hidden and test
 * folders.
 */
#pragma once
// The translatable designed texts of the windows' .ui files, as the language engine keys them.
#include <QDirIterator>
#include <QFile>
#include <QList>
#include <QRegularExpression>
#include <QStack>
#include <QString>
#include <QXmlStreamReader>

namespace ui_texts {

// One collected string: the control that owns it, the key it is stored under, and the text as
// designed.
struct Text {
    QString object;   // control objectName
    QString property; // "text", "title", "item0" ...
    QString design;
};

// The texts of one .ui file; name stays empty when the file cannot be opened or holds no widget or
// action.
struct Window {
    QString file;
    QString name; // objectName of the window: the section of the language files
    QList<Text> texts;
};

// Strings without a Unicode letter, such as "..." or "0", are not collected.
inline bool hasLetter(const QString& text) {
    static const QRegularExpression letter("\\p{L}");
    return letter.match(text).hasMatch();
}

inline Window Read(const QString& path) {
    // Only strings of these properties are kept; any other property, such as geometry, clears the
    // key.
    static const QStringList translated{"windowTitle", "text",      "title",          "toolTip",
                                        "statusTip",   "whatsThis", "placeholderText"};
    Window window{path, {}, {}};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return window;
    QXmlStreamReader xml(&file);
    // One enclosing widget or action; items counts its closed items, so the next combo box entry
    // gets the next index.
    struct Owner {
        QString name, className;
        int items = 0;
    };
    QStack<Owner> owners;
    QStack<QString> elements;
    QString key;         // property (or tab attribute) being read, "" outside one
    bool inItem = false; // inside an item of a widget (not of a layout)
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            const QString element = xml.name().toString();
            // Read before the push, so parent names the element that encloses this one.
            const QString parent = elements.isEmpty() ? QString() : elements.top();
            elements.push(element);
            const auto attributes = xml.attributes();
            if (element == "widget" || element == "action") {
                owners.push({attributes.value("name").toString(), attributes.value("class").toString()});
                // The first widget or action met is the outermost one, and its name becomes the
                // window's section.
                if (window.name.isEmpty())
                    window.name = owners.top().name;
            } else if (element == "item" && parent == "widget") {
                // Only items directly inside a widget count; an item inside a layout has the
                // parent "layout" and is ignored here.
                inItem = true;
            } else if (element == "property" && !owners.isEmpty()) {
                const QString name = attributes.value("name").toString();
                // A QLineEdit's text property is skipped, while its placeholderText is still
                // collected.
                const Owner& owner = owners.top();
                // Inside an item, only a QComboBox text gets a key, "item" plus the items closed
                // so far, so the third entry is item2; other item properties get none.
                if (inItem)
                    key = owner.className == "QComboBox" && name == "text" ? "item" + QString::number(owner.items)
                                                                           : QString();
                else if (translated.contains(name) && !(owner.className == "QLineEdit" && name == "text"))
                    key = name;
                else
                    key.clear();
            } else if (element == "attribute" && !owners.isEmpty()) {
                const QString name = attributes.value("name").toString();
                // A tab page's title keeps its name and its toolTip is keyed tabToolTip, apart
                // from a widget's own toolTip property; other attributes clear the key.
                key = name == "title" ? "title" : name == "toolTip" ? "tabToolTip" : QString();
            } else if (element == "string" && !key.isEmpty()) {
                const bool untranslated = attributes.value("notr") == QLatin1String("true");
                // readElementText leaves the reader on the string's end element, so the end branch
                // never sees it and the name must be popped here by hand.
                const QString design = xml.readElementText(); // consumes the end element
                elements.pop();
                // notr="true" marks a string that was excluded from translation in the designer.
                if (!untranslated && hasLetter(design))
                    window.texts.append({owners.top().name, key, design});
                key.clear();
            }
        } else if (xml.isEndElement()) {
            const QString element = xml.name().toString();
            elements.pop();
            if (element == "widget" || element == "action")
                owners.pop();
            else if (element == "item" && inItem && elements.top() == "widget") {
                inItem = false;
                ++owners.top().items;
            } else if (element == "property" || element == "attribute")
                key.clear();
        }
    }
    return window;
}

// Every window designed in a .ui file of the sources.
inline QList<Window> AllWindows(const QString& sourceFolder) {
    QList<Window> windows;
    QDirIterator it(sourceFolder, {"*.ui"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Strips the folder prefix, so sourceFolder must come without a trailing slash or the
        // "/build", "/." and "/tests/" tests below never match.
        const QString relative = path.mid(sourceFolder.size());
        if (relative.startsWith("/build") || relative.startsWith("/.") || relative.startsWith("/tests/"))
            continue;
        windows.append(Read(path));
    }
    return windows;
}

} // namespace ui_texts

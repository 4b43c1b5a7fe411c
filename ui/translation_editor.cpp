/*
 * Edits one language's translations in a table. One row is built per text of the shipped English
 * language file, showing window, key, design text, English text and the editable translation. The
 * design text is found on live widgets or in the lexicon. `saved` holds each row's translation as
 * last loaded or written to the user's file; Modified compares the table against it, and switching
 * language or closing asks before discarding. SaveToFile starts from the user's file of the
 * language, or else the shipped one, writes only changed rows, and replaces the target through
 * QSaveFile. The editor's own run-time texts sit on hidden labels, so TranslateWindow translates
 * them like other controls.
 */
#include "ui/translation_editor.h"

#include "config/ini_file.h"
#include "i18n/language_engine.h"
#include "i18n/language_file.h"
#include "i18n/lexicon.h"
#include "i18n/widget_translation.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QTableWidget>
#include <QVBoxLayout>

// The combo lists these in this order, so a combo index is also an index into this list.
const QStringList TTranslationEditor::Languages = {"en", "de", "fr", "es", "it", "pl", "ro"};

namespace {

// A text as a language file holds it: line breaks, tabs and backslashes written as escapes.
QString escaped(const QString& text) {
    // Backslashes are doubled first, so a text holding a backslash followed by n cannot be read
    // back as a line break. Other characters, CR included, pass unchanged.
    QString result;
    for (const QChar c : text) {
        if (c == u'\\')
            result += QStringLiteral("\\\\");
        else if (c == u'\n')
            result += QStringLiteral("\\n");
        else if (c == u'\t')
            result += QStringLiteral("\\t");
        else
            result += c;
    }
    return result;
}

struct Entry {
    QString section;
    QString key;
};

// The texts of a language file, in file order and with the letter case of their names, which the engine's
// reader folds away.
QList<Entry> entriesOf(const QString& path) {
    // An unreadable file gives an empty list, which fillRows takes as the cue to try the user's
    // English file.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<Entry> entries;
    QString section;
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    for (qsizetype i = 1; i < lines.size(); ++i) { // the first line is the signature
        const QString line = lines[i].trimmed();
        if (line.isEmpty() || line.startsWith(u'#') || line.startsWith(u';'))
            continue;
        // "[ Main ]" gives the section "Main". Keys before any section, and lines whose '=' is the
        // first character, are skipped. Duplicate keys are kept in file order.
        if (line.startsWith(u'[') && line.endsWith(u']'))
            section = line.mid(1, line.size() - 2).trimmed();
        else if (const qsizetype equals = line.indexOf(u'='); equals > 0 && !section.isEmpty())
            entries.append({section, line.left(equals).trimmed()});
    }
    return entries;
}

QObject* findNamed(QObject* parent, const QString& name) {
    // Names are compared without case. The parent itself is checked first, then its descendants at
    // any depth, and the first match wins.
    if (parent->objectName().compare(name, Qt::CaseInsensitive) == 0)
        return parent;
    for (QObject* child : parent->findChildren<QObject*>())
        if (child->objectName().compare(name, Qt::CaseInsensitive) == 0)
            return child;
    return nullptr;
}

// The design text behind a key: the lexicon's, or the one a window was designed with (the language engine
// keeps it on the control once it has replaced it by a translation).
QString designText(const QString& section, const QString& key) {
    // A non-numeric Lexicon key reads as number 0.
    if (section.compare(QStringLiteral("Lexicon"), Qt::CaseInsensitive) == 0)
        return LexiconDesignText(key.toInt());
    if (section.compare(QStringLiteral("Language"), Qt::CaseInsensitive) == 0)
        return TLangManEngine::DesignLanguageName;
    // The key splits at its last dot, so "ButtonSave.text" names the control ButtonSave and the
    // property text. A key without a dot, or starting with one, has no design text.
    const qsizetype dot = key.lastIndexOf(u'.');
    if (dot <= 0)
        return {};
    // Only the first open window with the section's name is searched. A window that is not open
    // yields an empty design text.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->objectName().compare(section, Qt::CaseInsensitive) != 0)
            continue;
        QObject* object = findNamed(window, key.left(dot));
        if (!object)
            return {};
        const QString property = key.mid(dot + 1);
        const QVariant design = object->property(("qorinDesign_" + property).toUtf8());
        if (design.isValid())
            return design.toString();
        // "item3" on a combo box reads item 3's text.
        if (auto* combo = qobject_cast<QComboBox*>(object); combo && property.startsWith(QStringLiteral("item")))
            return combo->itemText(property.mid(4).toInt());
        // With no saved design value the live property is used, which is still the design text
        // when no translation replaced it.
        return object->property(property.toUtf8()).toString();
    }
    return {};
}

} // namespace

// The table stays empty until OpenLanguage is called.
TTranslationEditor::TTranslationEditor(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("TTranslationEditor"));
    setWindowTitle(QStringLiteral("Editor překladů"));

    auto* labelLanguage = new QLabel(QStringLiteral("Jazyk:"), this);
    labelLanguage->setObjectName(QStringLiteral("LabelLanguage"));
    ComboLanguage = new QComboBox(this);
    ComboLanguage->setObjectName(QStringLiteral("ComboLanguage"));
    ComboLanguage->addItems(Languages);
    labelLanguage->setBuddy(ComboLanguage);
    auto* labelFilter = new QLabel(QStringLiteral("Hledat:"), this);
    labelFilter->setObjectName(QStringLiteral("LabelFilter"));
    EditFilter = new QLineEdit(this);
    EditFilter->setObjectName(QStringLiteral("EditFilter"));
    EditFilter->setPlaceholderText(QStringLiteral("Text, okno nebo položka"));
    EditFilter->setClearButtonEnabled(true);
    labelFilter->setBuddy(EditFilter);

    Table = new QTableWidget(0, ColumnCount, this);
    Table->setObjectName(QStringLiteral("Table"));
    Table->verticalHeader()->hide();
    Table->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Any key pressed starts editing the cell, so typing over a translation needs no double-click.
    Table->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                           QAbstractItemView::AnyKeyPressed);
    Table->horizontalHeader()->setStretchLastSection(true);
    Table->setColumnWidth(ColumnWindow, 130);
    Table->setColumnWidth(ColumnKey, 170);
    Table->setColumnWidth(ColumnDesign, 240);
    Table->setColumnWidth(ColumnEnglish, 240);

    ButtonSave = new QPushButton(QStringLiteral("Uložit"), this);
    ButtonSave->setObjectName(QStringLiteral("ButtonSave"));
    ButtonSaveAs = new QPushButton(QStringLiteral("Uložit jako..."), this);
    ButtonSaveAs->setObjectName(QStringLiteral("ButtonSaveAs"));
    ButtonClose = new QPushButton(QStringLiteral("Zavřít"), this);
    ButtonClose->setObjectName(QStringLiteral("ButtonClose"));
    LabelStatus = new QLabel(this);
    LabelStatus->setObjectName(QStringLiteral("LabelStatus"));
    LabelStatus->setTextInteractionFlags(Qt::TextSelectableByMouse);

    // Texts the editor composes at run time, designed here so that the language engine translates them.
    headers = {hiddenText("HeaderWindow", QStringLiteral("Okno")), hiddenText("HeaderKey", QStringLiteral("Položka")),
               hiddenText("HeaderDesign", QStringLiteral("Původní text (čeština)")),
               hiddenText("HeaderEnglish", QStringLiteral("Angličtina")),
               hiddenText("HeaderTranslation", QStringLiteral("Překlad"))};
    TextSaved = hiddenText("TextSaved", QStringLiteral("Překlad je uložen a platí od příštího spuštění programu:"));
    TextNotSaved = hiddenText("TextNotSaved", QStringLiteral("Překlad nelze uložit do souboru:"));
    TextDiscard = hiddenText("TextDiscard", QStringLiteral("Zahodit neuložené změny překladu?"));

    auto* top = new QHBoxLayout;
    top->addWidget(labelLanguage);
    top->addWidget(ComboLanguage);
    top->addSpacing(24);
    top->addWidget(labelFilter);
    top->addWidget(EditFilter, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(LabelStatus, 1);
    bottom->addWidget(ButtonSave);
    bottom->addWidget(ButtonSaveAs);
    bottom->addWidget(ButtonClose);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(Table, 1);
    layout->addLayout(bottom);
    resize(1100, 640);

    // This must come after the hidden labels exist and before their texts fill the headers, so the
    // headers show translated. Signals are connected afterwards, so nothing done during setup
    // reaches the slots.
    TranslateWindow(this);
    QStringList titles;
    for (const QLabel* header : headers)
        titles << header->text();
    Table->setHorizontalHeaderLabels(titles);

    connect(ComboLanguage, &QComboBox::currentIndexChanged, this, &TTranslationEditor::languageChosen);
    connect(EditFilter, &QLineEdit::textChanged, this, &TTranslationEditor::applyFilter);
    connect(ButtonSave, &QPushButton::clicked, this, &TTranslationEditor::ButtonSaveClick);
    connect(ButtonSaveAs, &QPushButton::clicked, this, &TTranslationEditor::ButtonSaveAsClick);
    connect(ButtonClose, &QPushButton::clicked, this, &QWidget::close);
}

// The label is a child of this window with the given object name, so the language engine finds and
// translates it. It is never shown; callers read its text.
QLabel* TTranslationEditor::hiddenText(const char* name, const QString& design) {
    auto* label = new QLabel(design, this);
    label->setObjectName(QString::fromLatin1(name));
    label->hide();
    return label;
}

QString TTranslationEditor::LanguageFilePath(const QString& code) {
    return LangManEngine().UserLanguageFolder() + u'/' + code + TLangManEngine::LangFileExtension;
}

QString TTranslationEditor::ShippedLanguageFilePath(const QString& code) {
    return LangManEngine().LanguageFolder() + u'/' + code + TLangManEngine::LangFileExtension;
}

void TTranslationEditor::OpenLanguage(const QString& wanted) {
    // An unknown code falls back to the default language. The signal blocker keeps setting the
    // combo from calling languageChosen again.
    code = Languages.contains(wanted) ? wanted : TLangManEngine::DefaultLanguage;
    const QSignalBlocker blocker(ComboLanguage);
    ComboLanguage->setCurrentIndex(Languages.indexOf(code));
    fillRows();
    // Rows are refilled first, so the current filter text also applies to the new rows.
    applyFilter();
    LabelStatus->setText(QDir::toNativeSeparators(LanguageFilePath(code)));
}

void TTranslationEditor::fillRows() {
    const TLanguageFiles english = LangManEngine().LanguageFiles(TLangManEngine::DefaultLanguage);
    const TLanguageFiles chosen = LangManEngine().LanguageFiles(code);
    // The shipped English file holds every text of this version of the program.
    QList<Entry> entries = entriesOf(ShippedLanguageFilePath(TLangManEngine::DefaultLanguage));
    // Rows come from the English file, so a key present only in the chosen language's file gets no
    // row.
    if (entries.isEmpty())
        entries = entriesOf(LanguageFilePath(TLangManEngine::DefaultLanguage));

    // Clearing to zero first drops every old item before the new row count is set.
    Table->setRowCount(0);
    Table->setRowCount(int(entries.size()));
    saved.clear();
    for (int row = 0; row < int(entries.size()); ++row) {
        const Entry& entry = entries[row];
        // Texts are escaped so that a multi-line text fits one cell. `saved` is rebuilt in row
        // order, one entry per row, for Modified and SaveToFile.
        const QString translation = escaped(TextOf(chosen, entry.section, entry.key).value_or(QString()));
        saved << translation;
        const QStringList texts{entry.section, entry.key, escaped(designText(entry.section, entry.key)),
                                escaped(TextOf(english, entry.section, entry.key).value_or(QString())), translation};
        for (int column = 0; column < ColumnCount; ++column) {
            auto* item = new QTableWidgetItem(texts[column]);
            if (column != ColumnTranslation)
                item->setFlags(item->flags() & ~Qt::ItemIsEditable);
            Table->setItem(row, column, item);
        }
    }
}

void TTranslationEditor::applyFilter() {
    const QString wanted = EditFilter->text().trimmed();
    for (int row = 0; row < Table->rowCount(); ++row) {
        // An empty filter shows every row. Otherwise a row stays visible when any of its columns
        // contains the text, ignoring case.
        bool shown = wanted.isEmpty();
        for (int column = 0; column < ColumnCount && !shown; ++column)
            shown = Table->item(row, column)->text().contains(wanted, Qt::CaseInsensitive);
        Table->setRowHidden(row, !shown);
    }
}

bool TTranslationEditor::Modified() const {
    for (int row = 0; row < Table->rowCount(); ++row)
        if (Table->item(row, ColumnTranslation)->text().trimmed() != saved[row])
            return true;
    return false;
}

bool TTranslationEditor::SaveToFile(const QString& path) {
    // Never write over something that is not a language file.
    if (QFileInfo::exists(path)) {
        QFile existing(path);
        // An existing file that cannot be read or does not parse as a language file is left alone,
        // and false is returned.
        if (!existing.open(QIODevice::ReadOnly) || !TLanguageFile::Parse(existing.readAll()))
            return false;
    }
    // The user's file of the language once there is one, else a copy of the shipped file with the edits.
    const QString userFile = LanguageFilePath(code);
    const QString source = QFileInfo::exists(userFile) ? userFile : ShippedLanguageFilePath(code);
    IniFile file(source);
    if (!file.load())
        return false;
    QStringList texts;
    for (int row = 0; row < Table->rowCount(); ++row) {
        texts << Table->item(row, ColumnTranslation)->text().trimmed();
        // Only rows that differ from `saved` are written into the source's content. Their section
        // and key come from the row's read-only cells.
        if (texts.last() != saved[row])
            file.writeString(Table->item(row, ColumnWindow)->text(), Table->item(row, ColumnKey)->text(), texts.last());
    }
    QString content = file.text();
    const QString signature = QString::fromLatin1(TLanguageFile::LangFileSignature);
    // A copy taken from a file without the signature gets one as its first line.
    if (!content.startsWith(signature + u'\n'))
        content.prepend(signature + u'\n');

    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile out(path);
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves the old file whole.
    if (!out.open(QIODevice::WriteOnly) || out.write(content.toUtf8()) < 0 || !out.commit())
        return false;
    // Every user of the program reads the language files.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    // `saved` follows only the user's file. After Save As elsewhere the rows stay modified,
    // because the user's file has not changed.
    if (QFileInfo(path) == QFileInfo(userFile))
        saved = texts;
    return true;
}

void TTranslationEditor::ButtonSaveClick() {
    const QString path = LanguageFilePath(code);
    if (SaveToFile(path)) {
        LabelStatus->setText(TextSaved->text() + u' ' + QDir::toNativeSeparators(path));
        return;
    }
    // The data folder may be full or taken away: offer a file elsewhere instead.
    auto* box =
        new QMessageBox(QMessageBox::Warning, windowTitle(),
                        TextNotSaved->text() + u' ' + QDir::toNativeSeparators(path), QMessageBox::Cancel, this);
    box->setObjectName(QStringLiteral("TranslationSaveError"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* saveAs = box->addButton(ButtonSaveAs->text(), QMessageBox::AcceptRole);
    connect(box, &QMessageBox::finished, this, [this, box, saveAs] {
        if (box->clickedButton() == saveAs)
            ButtonSaveAsClick();
    });
    box->open();
}

void TTranslationEditor::ButtonSaveAsClick() {
    // The suggested name is the language code in the home folder. Cancelling the dialog returns an
    // empty path and nothing is saved.
    const QString path = QFileDialog::getSaveFileName(
        this, ButtonSaveAs->text(), QDir::homePath() + u'/' + code + TLangManEngine::LangFileExtension,
        QStringLiteral("*.lng"));
    if (path.isEmpty())
        return;
    if (SaveToFile(path))
        LabelStatus->setText(TextSaved->text() + u' ' + QDir::toNativeSeparators(path));
    else
        QMessageBox::warning(this, windowTitle(), TextNotSaved->text() + u' ' + QDir::toNativeSeparators(path));
}

bool TTranslationEditor::askDiscard() {
    // Only Yes discards; closing the question counts as keeping the edits.
    return QMessageBox::question(this, windowTitle(), TextDiscard->text()) == QMessageBox::Yes;
}

void TTranslationEditor::languageChosen(int index) {
    // On refusal the combo goes back to the open language with signals blocked, so this slot is
    // not entered again.
    if (Modified() && !askDiscard()) {
        const QSignalBlocker blocker(ComboLanguage);
        ComboLanguage->setCurrentIndex(Languages.indexOf(code));
        return;
    }
    // For an index of -1, value gives an empty code, which OpenLanguage replaces with the default
    // language.
    OpenLanguage(Languages.value(index));
}

void TTranslationEditor::closeEvent(QCloseEvent* event) {
    if (Modified() && !askDiscard()) {
        event->ignore();
        return;
    }
    // The next opening starts from the file again.
    fillRows();
    event->accept();
}

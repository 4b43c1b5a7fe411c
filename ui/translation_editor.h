#pragma once
// The translation editor: a translator edits the texts of one language file (lang/<code>.lng) and saves
// it, so a new or better translation needs no programmer.
#include <QWidget>

class TTranslationEditor : public QWidget {
    Q_OBJECT
public:
    explicit TTranslationEditor(QWidget* parent = nullptr);

    // Shows the texts of `code` for editing.
    void OpenLanguage(const QString& code);
};

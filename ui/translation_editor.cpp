#include "translation_editor.h"

TTranslationEditor::TTranslationEditor(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("TTranslationEditor"));
}

void TTranslationEditor::OpenLanguage(const QString&) {}

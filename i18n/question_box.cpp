/*
 * Fills a message box with a yes/no question whose title and button labels come from the lexicon.
 */
#include "i18n/question_box.h"

#include "i18n/lexicon.h"

#include <QMessageBox>
#include <QPushButton>

void SetUpYesNoQuestion(QMessageBox& box, const QString& question) {
    box.setIcon(QMessageBox::Question);
    box.setWindowTitle(Lexicon(2));
    box.setText(question);
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    // The leading ampersand makes the first letter of the translated word the button's keyboard
    // shortcut.
    box.button(QMessageBox::Yes)->setText(QStringLiteral("&") + Lexicon(11));
    box.button(QMessageBox::No)->setText(QStringLiteral("&") + Lexicon(12));
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
}

#pragma once
// Yes/no questions in the program's language. "No" is the default button and the answer of Escape, so that
// Enter or Escape pressed by habit never does what the question warns about.
class QMessageBox;
class QString;

// Makes `box` the question `question`, titled "Confirmation", with the lexicon's "Yes" and "No" as its buttons.
void SetUpYesNoQuestion(QMessageBox& box, const QString& question);

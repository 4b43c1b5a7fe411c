#pragma once
// Qt's own texts (the Yes/No/OK/Cancel/Save buttons of message boxes, the file dialogs) in the interface
// language, from the translations that come with Qt (Debian's qt6-translations-l10n).
#include <QString>

// Makes Qt's texts follow `code`, a language code the language engine has accepted ("de", "cs" ...), from now on,
// replacing the language set before. A language Qt has no translation for, and English, get Qt's built-in English
// texts. True when a translation was loaded.
bool UseQtTranslations(const QString& code);

/*
 * Swaps the one Qt translator installed on the application. The previous translator is removed
 * first, so a failed load leaves Qt with its built-in English.
 */
#include "i18n/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include <memory>

bool UseQtTranslations(const QString& code) {
    static std::unique_ptr<QTranslator> installed;
    if (installed) {
        QCoreApplication::removeTranslator(installed.get());
        installed.reset();
    }
    auto translator = std::make_unique<QTranslator>();
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // Qt's English is built in.
    if (code.isEmpty() || code == QLatin1String("en") || !translator->load("qtbase_" + code, folder))
        return false;
    QCoreApplication::installTranslator(translator.get());
    // The static pointer keeps the translator alive after the call and lets the next call remove
    // it.
    installed = std::move(translator);
    return true;
}

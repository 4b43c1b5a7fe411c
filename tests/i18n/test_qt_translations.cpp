// Qt's own buttons (message boxes, dialog button boxes) follow the interface language and switch with it.
#include "i18n/qt_translations.h"

#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

// UseQtTranslations(code) reports whether a Qt translation was loaded. Buttons built after the
// call must show that language.
class TestQtTranslations : public QObject {
    Q_OBJECT

    static QString buttonText(QMessageBox& box, QMessageBox::StandardButton which) { return box.button(which)->text(); }

private slots:
    void standardButtonsFollowTheLanguage_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<bool>("loaded");
        QTest::addColumn<QString>("yes");
        QTest::addColumn<QString>("no");
        QTest::addColumn<QString>("cancel");
        QTest::addColumn<QString>("save");
        // In this order, so each row also shows that the language before it is gone.
        QTest::newRow("German") << "de" << true << "&Ja"
                                << "&Nein"
                                << "Abbrechen"
                                << "Speichern";
        QTest::newRow("French") << "fr" << true << "&Oui"
                                << "&Non"
                                << "Annuler"
                                << "Enregistrer";
        QTest::newRow("Czech, the design language") << "cs" << true << "&Ano"
                                                    << "&Ne"
                                                    << "Zrušit"
                                                    << "Uložit";
        // English returns false because Qt's texts are English already, yet the French texts of
        // the row before must be gone.
        QTest::newRow("English is built in") << "en" << false << "&Yes"
                                             << "&No"
                                             << "Cancel"
                                             << "Save";
        // Loading German again after English shows that a language can be installed again after
        // being replaced.
        QTest::newRow("German again") << "de" << true << "&Ja"
                                      << "&Nein"
                                      << "Abbrechen"
                                      << "Speichern";
        // A code Qt has no translation for returns false and leaves English.
        QTest::newRow("a language Qt lacks gets English") << "xx" << false << "&Yes"
                                                          << "&No"
                                                          << "Cancel"
                                                          << "Save";
    }

    void standardButtonsFollowTheLanguage() {
        QFETCH(QString, code);
        QFETCH(bool, loaded);
        QCOMPARE(UseQtTranslations(code), loaded);

        // The box is built after the language switch, so its standard buttons take their texts
        // from the current translation.
        QMessageBox box(QMessageBox::Question, "title", "text", QMessageBox::Yes | QMessageBox::No);
        QTEST(buttonText(box, QMessageBox::Yes), "yes");
        QTEST(buttonText(box, QMessageBox::No), "no");
        QDialogButtonBox buttons(QDialogButtonBox::Save | QDialogButtonBox::Cancel);
        QTEST(buttons.button(QDialogButtonBox::Cancel)->text(), "cancel");
        QTEST(buttons.button(QDialogButtonBox::Save)->text(), "save");
    }
};

// QTEST_MAIN creates a full QApplication, which message boxes and button boxes need.
QTEST_MAIN(TestQtTranslations)
#include "test_qt_translations.moc"

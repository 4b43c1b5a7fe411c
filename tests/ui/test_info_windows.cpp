// The documentation window (its eight manuals, the PDF pictures by screen scale, the wheel rule) and the
// About window (picture by screen scale, version).
#include "core/app_state.h"
#include "tests/common/test_sandbox.h"
#include "ui/about_window.h"
#include "ui/documentation_window.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <QtTest>

// Stands in for the desktop's viewer: every file URL that the program opens lands here.
class OpenedUrls : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
    OpenedUrls() { QDesktopServices::setUrlHandler("file", this, "open"); }
    ~OpenedUrls() override { QDesktopServices::unsetUrlHandler("file"); }
public slots:
    void open(const QUrl& url) { urls << url; }
};

namespace {
QString programFolder() {
    return qEnvironmentVariable("QORIN_PROGRAM_DIR");
}

void wheel(QWidget* target, int angleDelta) {
    const QPoint local = target->rect().center();
    QWheelEvent event(local, target->mapToGlobal(local), QPoint(), QPoint(0, angleDelta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &event);
}
} // namespace

class TestInfoWindows : public QObject {
    Q_OBJECT

    QTemporaryDir fakeBin; // the sandbox is emptied before each test

private slots:
    void initTestCase() {
        // The desktop's default PDF viewer, as its MIME tool reports it: whatever FAKE_PDF_VIEWER says.
        QVERIFY(fakeBin.isValid());
        const QString bin = fakeBin.path();
        QFile tool(bin + "/xdg-mime");
        QVERIFY(tool.open(QIODevice::WriteOnly));
        tool.write("#!/bin/sh\nprintf '%s' \"$FAKE_PDF_VIEWER\"\n");
        tool.close();
        tool.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("PATH", (bin + ":" + qEnvironmentVariable("PATH")).toUtf8());
    }
    void init() {
        test_sandbox::reset();
        InitScreenState(1, MinFormWidth);
        qputenv("FAKE_PDF_VIEWER", "viewer.desktop\n");
    }

    void manualsOpenFromTheirWholeRows_data() {
        QTest::addColumn<QString>("image");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("file");
        QTest::newRow("1") << "Image2"
                           << "Label2"
                           << "Qorin_office_EN_summary.pdf";
        QTest::newRow("2") << "Image4"
                           << "Label4"
                           << "Qorin_office_APN012017_EN_one_entrance.pdf";
        QTest::newRow("3") << "Image5"
                           << "Label5"
                           << "Qorin_office_APN032017_EN_more_entrances.pdf";
        QTest::newRow("4") << "Image6"
                           << "Label6"
                           << "Qorin_office_APN042017_EN_PBX.pdf";
        QTest::newRow("5") << "Image7"
                           << "Label7"
                           << "Qorin_office_APN052017_EN_internet.pdf";
        QTest::newRow("6") << "Image8"
                           << "Label8"
                           << "Qorin_office_APN062017_EN_auxiliary_camera.pdf";
        QTest::newRow("7") << "Image9"
                           << "Label9"
                           << "Qorin_office_APN072017_EN_FRITZBox.pdf";
        QTest::newRow("8") << "Image10"
                           << "Label10"
                           << "Qorin_office_APN022017_EN_translations.pdf";
    }
    // The title, the picture and the row itself open the manual; so do Enter and Space on the row reached with Tab,
    // which a screen reader names by its title. The manual is a real PDF, named without any operating system.
    void manualsOpenFromTheirWholeRows() {
        QFETCH(QString, image);
        QFETCH(QString, title);
        QFETCH(QString, file);
        TDocumentation window;
        window.show();
        OpenedUrls opened;

        auto* titleLabel = window.findChild<QLabel*>(title);
        auto* picture = window.findChild<QLabel*>(image);
        QVERIFY(titleLabel && picture);
        QWidget* row = picture->parentWidget();
        QCOMPARE(titleLabel->parentWidget(), row);
        QCOMPARE(row->accessibleName(), titleLabel->text());
        for (QWidget* part : {titleLabel, picture})
            QCOMPARE(part->cursor().shape(), Qt::PointingHandCursor);
        QTest::mouseClick(titleLabel, Qt::LeftButton);
        QTRY_COMPARE(opened.urls.size(), 1);
        QTest::mouseClick(picture, Qt::LeftButton);
        QTRY_COMPARE(opened.urls.size(), 2);
        QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(4, 4));
        QTRY_COMPARE(opened.urls.size(), 3);
        row->setFocus(Qt::TabFocusReason);
        QTest::keyClick(row, Qt::Key_Return);
        QTRY_COMPARE(opened.urls.size(), 4);
        QTest::keyClick(row, Qt::Key_Space);
        QTRY_COMPARE(opened.urls.size(), 5);
        QVERIFY(!file.contains("Windows"));
        for (const QUrl& url : opened.urls)
            QCOMPARE(url, opened.urls[0]);
        QVERIFY(opened.urls[0].isLocalFile());
        const QString path = opened.urls[0].toLocalFile();
        QCOMPARE(QFileInfo(path).canonicalFilePath(), QFileInfo(programFolder() + "/doc/" + file).canonicalFilePath());
        QFile pdf(path);
        QVERIFY2(pdf.open(QIODevice::ReadOnly), qPrintable(path));
        QVERIFY(pdf.read(5) == "%PDF-");
        QVERIFY(pdf.size() > 2000);
    }

    // With no PDF viewer on the desktop, a click on a manual says so instead of doing nothing.
    void noPdfViewerIsSaid() {
        qputenv("FAKE_PDF_VIEWER", "");
        TDocumentation window;
        window.show();
        OpenedUrls opened;
        QTest::mouseClick(window.findChild<QLabel*>("Image4"), Qt::LeftButton);
        QMessageBox* box = nullptr;
        QTRY_VERIFY((box = window.findChild<QMessageBox*>("NoPdfViewer")) && box->isVisible());
        QVERIFY(box->text().contains("Qorin_office_APN012017_EN_one_entrance.pdf"));
        QVERIFY(opened.urls.isEmpty());
        box->accept();
    }

    void entriesStandInTheirOrder() {
        TDocumentation window;
        window.show();
        int lastTop = -1;
        for (const char* name : {"Image2", "Image4", "Image5", "Image6", "Image7", "Image8", "Image9", "Image10"}) {
            auto* picture = window.findChild<QLabel*>(name);
            const int top = picture->mapTo(&window, QPoint()).y();
            QVERIFY2(top > lastTop, name);
            lastTop = top;
        }
    }

    void pdfPictureFollowsTheScreenScale_data() {
        QTest::addColumn<int>("scale");
        QTest::addColumn<int>("side");
        QTest::newRow("below 96 dpi") << 0 << 60;
        QTest::newRow("1") << 1 << 60;
        QTest::newRow("2") << 2 << 120;
        QTest::newRow("3") << 3 << 90;
    }
    void pdfPictureFollowsTheScreenScale() {
        QFETCH(int, scale);
        QFETCH(int, side);
        InitScreenState(scale, MinFormWidth);
        TDocumentation window;
        for (QLabel* picture : window.findChildren<QLabel*>(QRegularExpression("^Image\\d+$"))) {
            QCOMPARE(picture->pixmap().size(), QSize(side, side));
        }
    }

    void wheelScrollsOnlyTheList() {
        TDocumentation window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto* list = window.findChild<QScrollArea*>("ScrollBox1");
        QScrollBar* bar = list->verticalScrollBar();
        QVERIFY(bar->maximum() > 0);
        const int step = bar->singleStep();
        QApplication::setWheelScrollLines(3);

        wheel(list->viewport(), -120);
        QCOMPARE(bar->value(), 3 * step);
        // A coarse turn counts as one notch, like any other.
        wheel(list->viewport(), -480);
        QCOMPARE(bar->value(), 6 * step);
        wheel(list->viewport(), 120);
        QCOMPARE(bar->value(), 3 * step);
        // Parts of a notch from a fine wheel add up to one.
        wheel(list->viewport(), -60);
        QCOMPARE(bar->value(), 3 * step);
        wheel(list->viewport(), -60);
        QCOMPARE(bar->value(), 6 * step);

        // Over the banner and the bottom panel the list stays where it is.
        wheel(window.findChild<QWidget*>("Panel1"), -120);
        wheel(window.findChild<QWidget*>("Panel3"), -120);
        QCOMPARE(bar->value(), 6 * step);

        // Another lines-per-notch setting of the desktop.
        QApplication::setWheelScrollLines(1);
        wheel(list->viewport(), 120);
        QCOMPARE(bar->value(), 5 * step);
    }

    void closeButtonsHide() {
        TDocumentation documentation;
        TForm_About about;
        for (QWidget* window : {static_cast<QWidget*>(&documentation), static_cast<QWidget*>(&about)}) {
            window->show();
            QTest::mouseClick(window->findChild<QPushButton*>("Button1"), Qt::LeftButton);
            QVERIFY(!window->isVisible());
        }
    }

    void aboutShowsVersionAndPictureByScale_data() {
        QTest::addColumn<int>("scale");
        QTest::addColumn<QSize>("picture");
        QTest::newRow("below 96 dpi") << 0 << QSize(720, 960);
        QTest::newRow("1") << 1 << QSize(480, 640);
        QTest::newRow("2") << 2 << QSize(960, 1280);
        QTest::newRow("3") << 3 << QSize(720, 960);
    }
    void aboutShowsVersionAndPictureByScale() {
        QFETCH(int, scale);
        QFETCH(QSize, picture);
        TForm_About about;
        // Room for the largest picture at its own size: a window lower than its picture shrinks it (the window
        // sizes test checks that on a 200 % screen).
        about.setFixedSize(1400, 1600);
        // The picture is chosen at every showing, not once.
        InitScreenState(scale, MinFormWidth);
        about.show();
        QCOMPARE(about.findChild<QLabel*>("AboutImage")->pixmap().size(), picture);
        QCOMPARE(about.findChild<QLabel*>("Label4")->text(), "Qorin office 1.3.7");
        QCOMPARE(about.findChild<QLabel*>("Label4")->text(), VersionText);
        QVERIFY(about.findChild<QLabel*>("Memo1")->text().contains("vchodovými komunikátory"));
    }
};

QTEST_MAIN(TestInfoWindows)
#include "test_info_windows.moc"

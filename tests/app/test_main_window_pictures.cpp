// The main window's pictures at screen scales 1 and 2: every picture button shows its picture whole, at the
// size of its scale, the video area its background. The rendered windows are kept as PNG files in the test
// sandbox (main_window_scale<N>_start.png, ..._active.png) for a look by eye.
#include "app/main_window.h"
#include "config/config_model.h"
#include "core/app_state.h"
#include "pictures/picture_sizes.h"
#include "pictures/pictures.h"
#include "pictures/screen_scale.h"
#include "tests/app/main_window_fixture.h"
#include "tests/common/test_sandbox.h"
#include "ui/about_window.h"
#include "ui/diagnostics_window.h"
#include "ui/documentation_window.h"
#include "ui/settings_window.h"
#include "ui_main_window.h"
#include "video/camera_picture.h"

#include <QPushButton>
#include <QtTest>
#include <memory>

namespace {

using fixture::Windows;

QList<QPushButton*> pictureButtons(const std::shared_ptr<fixture::MainControls>& ui) {
    return {ui->BtnCall,     ui->BtnDoor1, ui->BtnDoor2, ui->BtnDoor3, ui->BtnDoor4,
            ui->BtnMinimize, ui->BtnCam1,  ui->BtnCam2,  ui->BtnCam3,  ui->BtnCam4};
}

void saveShot(QWidget* window, const QString& name) {
    const QString path = test_sandbox::root() + "/" + name + ".png";
    QVERIFY2(window->grab().save(path), qPrintable(path));
    qInfo("rendered %s", qPrintable(path));
}

} // namespace

class TestMainWindowPictures : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { test_sandbox::reset(); }

    void picturesAtScale_data() {
        QTest::addColumn<int>("scale");
        QTest::newRow("1") << 1;
        QTest::newRow("2") << 2;
    }
    void picturesAtScale() {
        QFETCH(int, scale);
        InitScreenState(scale, ScaledLength(658, scale));
        Windows w;
        const auto ui = fixture::controls(w.main.get());
        w.main->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.main.get()));
        saveShot(w.main.get(), QString("main_window_scale%1_start").arg(scale));

        const qreal ratio = w.main->devicePixelRatioF();
        const QSize button = PictureSizeFor(PictureFamily::Button, scale).pixels;
        const QSize greyCamera = PictureSizeFor(PictureFamily::GreyCamera, scale).pixels;
        for (QPushButton* b : pictureButtons(ui)) {
            const bool camera = b->objectName().startsWith("BtnCam");
            QVERIFY2(!b->icon().isNull(), qPrintable(b->objectName() + " shows no picture"));
            QCOMPARE(b->iconSize(), ((camera ? greyCamera : button) / ratio));
            // The picture must fit into its button, or part of it is cut off.
            QVERIFY2(b->width() >= b->iconSize().width() && b->height() >= b->iconSize().height(),
                     qPrintable(QString("%1 is %2x%3, its picture %4x%5")
                                    .arg(b->objectName())
                                    .arg(b->width())
                                    .arg(b->height())
                                    .arg(b->iconSize().width())
                                    .arg(b->iconSize().height())));
        }
        QCOMPARE(ui->BtnCall->width(), ScaledLength(106, scale));
        QCOMPARE(ui->BtnCam1->width(), ScaledLength(56, scale));
        QCOMPARE(ui->CameraImage->Still().size(), PictureSizeFor(PictureFamily::Background, scale).pixels);
        // The picture area as designed, so that the usual camera frames decode at an exact fraction.
        QCOMPARE(ui->CameraImage->PictureRect().size(), QSize(ScaledLength(640, scale), ScaledLength(480, scale)));

        // The coloured pictures in the same places: ready, camera 2 shown, door 3 opening.
        SetButtonGlyph(ui->BtnCall, PictureName("sluchatko_zelena", PictureFamily::Button, scale));
        SetButtonGlyph(ui->BtnMinimize, PictureName("minimalizovat", PictureFamily::Button, scale));
        for (int n = 1; n <= 4; ++n) {
            const QString stem = (n == 3 ? "zamek_okr" : "zamek_cerny") + QString::number(n);
            SetButtonGlyph(pictureButtons(ui)[n], PictureName(stem, PictureFamily::Button, scale));
            const QString camera = "kamera" + QString::number(n) + (n == 2 ? "_on" : "");
            SetButtonGlyph(pictureButtons(ui)[5 + n], PictureName(camera, PictureFamily::Camera, scale));
        }
        saveShot(w.main.get(), QString("main_window_scale%1_active").arg(scale));
        for (QPushButton* b : pictureButtons(ui))
            QVERIFY2(b->width() >= b->iconSize().width() && b->height() >= b->iconSize().height(),
                     qPrintable(b->objectName()));
        w.main->hide();
    }
};

QTEST_MAIN(TestMainWindowPictures)
#include "test_main_window_pictures.moc"

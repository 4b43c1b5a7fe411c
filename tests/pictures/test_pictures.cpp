// Screen scale, picture sizes and the operations that put pictures into controls.
#include "pictures/picture_sizes.h"
#include "pictures/pictures.h"
#include "pictures/screen_scale.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <limits>

// Lets PictureFamily values sit in QTest data columns.
Q_DECLARE_METATYPE(PictureFamily)

class TestPictures : public QObject {
    Q_OBJECT

private slots:
    // The rows pin the thresholds: below 96 dpi gives 0, 96 to 191 gives 1, 192 to 287 gives 2 and
    // 288 gives 3; zero, negative and NaN densities give 0.
    void screenScaleFromDensity_data() {
        QTest::addColumn<qreal>("dpi");
        QTest::addColumn<int>("scale");
        QTest::newRow("72") << 72.0 << 0;
        QTest::newRow("95.9") << 95.9 << 0;
        QTest::newRow("96") << 96.0 << 1;
        QTest::newRow("144") << 144.0 << 1;
        QTest::newRow("191") << 191.0 << 1;
        QTest::newRow("192") << 192.0 << 2;
        QTest::newRow("287") << 287.0 << 2;
        QTest::newRow("288") << 288.0 << 3;
        QTest::newRow("zero") << 0.0 << 0;
        QTest::newRow("negative") << -96.0 << 0;
        QTest::newRow("not a number") << std::numeric_limits<qreal>::quiet_NaN() << 0;
    }
    void screenScaleFromDensity() {
        QFETCH(qreal, dpi);
        QFETCH(int, scale);
        QCOMPARE(ScreenScaleFromDpi(dpi), scale);
    }

    // Qt reports the logical density (96 on a doubled screen) and the ratio apart; the scale must see both.
    // The test runs once as it is and once with QT_SCALE_FACTOR=2 (QORIN_EXPECTED_SCREEN_SCALE=2).
    void screenScaleOfThisScreen() {
        // Without the variable the test expects scale 1.
        const int expected = qEnvironmentVariableIsSet("QORIN_EXPECTED_SCREEN_SCALE")
                                 ? qEnvironmentVariableIntValue("QORIN_EXPECTED_SCREEN_SCALE")
                                 : 1;
        QCOMPARE(ComputeScreenScale(), expected);
        // The two-argument form must give back the 106 design length in both runs, whichever scale
        // the screen reports.
        QCOMPARE(ScaledLength(106, ComputeScreenScale()), 106);
    }

    // The rows agree with design × scale ÷ ratio rounded: 106 × 1 ÷ 1.5 = 70.7 gives 71, and 106 ×
    // 2 ÷ 2 gives 106. A scale of 0 or less and a ratio of 0 act as 1, and 1 × 1 ÷ 4 is held at 1.
    void scaledLength_data() {
        QTest::addColumn<int>("design");
        QTest::addColumn<int>("scale");
        QTest::addColumn<qreal>("ratio");
        QTest::addColumn<int>("length");
        QTest::newRow("button at 1") << 106 << 1 << 1.0 << 106;
        QTest::newRow("button at 2") << 106 << 2 << 1.0 << 212;
        QTest::newRow("camera button at 2") << 56 << 2 << 1.0 << 112;
        QTest::newRow("window width at 3") << 658 << 3 << 1.0 << 1974;
        QTest::newRow("scale 0 keeps the design") << 106 << 0 << 1.0 << 106;
        QTest::newRow("negative scale keeps the design") << 56 << -1 << 1.0 << 56;
        QTest::newRow("doubled screen, Qt scales") << 106 << 2 << 2.0 << 106;
        QTest::newRow("ratio 1.5 at scale 1") << 106 << 1 << 1.5 << 71;
        QTest::newRow("never below one pixel") << 1 << 1 << 4.0 << 1;
        QTest::newRow("zero stays zero") << 0 << 2 << 1.0 << 0;
        QTest::newRow("broken ratio counts as 1") << 25 << 2 << 0.0 << 50;
    }
    void scaledLength() {
        QFETCH(int, design);
        QFETCH(int, scale);
        QFETCH(qreal, ratio);
        QFETCH(int, length);
        QCOMPARE(ScaledLength(design, scale, ratio), length);
    }

    // Scale 1 is expected to give Small and 2 Large, with 0, 3, 7 and -1 all giving Middle.
    void sizeClass_data() {
        QTest::addColumn<int>("scale");
        QTest::addColumn<int>("sizeClass");
        QTest::newRow("0") << 0 << int(SizeClass::Middle);
        QTest::newRow("1") << 1 << int(SizeClass::Small);
        QTest::newRow("2") << 2 << int(SizeClass::Large);
        QTest::newRow("3") << 3 << int(SizeClass::Middle);
        QTest::newRow("7") << 7 << int(SizeClass::Middle);
        QTest::newRow("-1") << -1 << int(SizeClass::Middle);
    }
    void sizeClass() {
        QFETCH(int, scale);
        QFETCH(int, sizeClass);
        QCOMPARE(int(SizeClassOf(scale)), sizeClass);
    }

    // Each row pins the name, the size, and the presence of a compiled-in picture of that size.
    void pictureNames_data() {
        QTest::addColumn<QString>("stem");
        QTest::addColumn<PictureFamily>("family");
        QTest::addColumn<int>("scale");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QSize>("pixels");
        using F = PictureFamily;
        QTest::newRow("button 1") << "sluchatko_zelena" << F::Button << 1 << "sluchatko_zelena_60x60" << QSize(60, 60);
        QTest::newRow("button 2") << "zamek_okr3" << F::Button << 2 << "zamek_okr3_120x120" << QSize(120, 120);
        QTest::newRow("button 0") << "minimalizovat" << F::Button << 0 << "minimalizovat_90x90" << QSize(90, 90);
        QTest::newRow("grey camera 1") << "kamera_seda_1" << F::GreyCamera << 1 << "kamera_seda_1_30x30"
                                       << QSize(30, 30);
        QTest::newRow("grey camera 2") << "kamera_seda_2" << F::GreyCamera << 2 << "kamera_seda_2_60x60"
                                       << QSize(60, 60);
        // The grey camera is 60x60 at scale 2 but 45x45 at scale 3.
        QTest::newRow("grey camera 3") << "kamera_seda_3" << F::GreyCamera << 3 << "kamera_seda_3_45x45"
                                       << QSize(45, 45);
        // The coloured camera pictures swap the two upper sizes.
        QTest::newRow("camera 1") << "kamera2_on" << F::Camera << 1 << "kamera2_on_30x30" << QSize(30, 30);
        QTest::newRow("camera 2") << "kamera2" << F::Camera << 2 << "kamera2_45x45" << QSize(45, 45);
        QTest::newRow("camera 3") << "kamera2" << F::Camera << 3 << "kamera2_60x60" << QSize(60, 60);
        // At scale 0 the coloured camera takes its 60x60 picture.
        QTest::newRow("camera 0") << "kamera4_on" << F::Camera << 0 << "kamera4_on_60x60" << QSize(60, 60);
        // Backgrounds are 4:3 and About pictures 3:4, named by width alone: 640 at scale 1, 1280
        // at 2, 960 at 0.
        QTest::newRow("background 1") << "Qorin_pozadi" << F::Background << 1 << "Qorin_pozadi_640" << QSize(640, 480);
        QTest::newRow("background 2") << "Qorin_pozadi" << F::Background << 2 << "Qorin_pozadi_1280"
                                      << QSize(1280, 960);
        QTest::newRow("background 0") << "Qorin_pozadi" << F::Background << 0 << "Qorin_pozadi_960" << QSize(960, 720);
        QTest::newRow("about 1") << "Qorin_about" << F::About << 1 << "Qorin_about_480" << QSize(480, 640);
        QTest::newRow("about 2") << "Qorin_about" << F::About << 2 << "Qorin_about_960" << QSize(960, 1280);
        QTest::newRow("about 3") << "Qorin_about" << F::About << 3 << "Qorin_about_720" << QSize(720, 960);
        QTest::newRow("flag 1") << "vlajka_EN" << F::Flag << 1 << "vlajka_EN_30x20" << QSize(30, 20);
        QTest::newRow("flag 2") << "vlajka_DE" << F::Flag << 2 << "vlajka_DE_60x40" << QSize(60, 40);
        QTest::newRow("flag 0") << "vlajka_CS" << F::Flag << 0 << "vlajka_CS_45x30" << QSize(45, 30);
        // The document picture is 60x60 at both scale 0 and scale 1.
        QTest::newRow("document 0") << "pdf" << F::Document << 0 << "pdf_60x60" << QSize(60, 60);
        QTest::newRow("document 1") << "pdf" << F::Document << 1 << "pdf_60x60" << QSize(60, 60);
        QTest::newRow("document 2") << "pdf" << F::Document << 2 << "pdf_120x120" << QSize(120, 120);
        QTest::newRow("document 3") << "pdf" << F::Document << 3 << "pdf_90x90" << QSize(90, 90);
    }
    // Name, size and loaded picture must agree, so a resource that is renamed or resized fails
    // here.
    void pictureNames() {
        QFETCH(QString, stem);
        QFETCH(PictureFamily, family);
        QFETCH(int, scale);
        QFETCH(QString, name);
        QFETCH(QSize, pixels);
        QCOMPARE(PictureName(stem, family, scale), name);
        QCOMPARE(PictureSizeFor(family, scale).pixels, pixels);
        // The name leads to a compiled-in picture of exactly that size.
        QCOMPARE(LoadPicture(name).size(), pixels);
    }

    // Upper-case and mixed-case names must give the same pixels as the lower-case name, and the
    // "x" of a size may also be "X".
    void lookupIgnoresLetterCase() {
        const QImage lower = LoadPicture("sluchatko_zelena_60x60").toImage();
        QVERIFY(!lower.isNull());
        for (const char* name : {"SLUCHATKO_ZELENA_60X60", "Sluchatko_Zelena_60x60"})
            QCOMPARE(LoadPicture(name).toImage(), lower);
        QVERIFY(!LoadPicture("QORIN_POZADI_640").isNull());
        QVERIFY(!LoadPicture("vlajka_cs_30X20").isNull());
    }

    void unknownNamesLoadNothing() {
        // An empty name, a bare stem without a size and a size that does not exist all give a null
        // pixmap.
        for (const char* name : {"", "no_such_picture", "sluchatko_zelena", "sluchatko_zelena_61x61"})
            QVERIFY2(LoadPicture(name).isNull(), name);
    }

    // The expected icon size is the picture's pixels divided by the button's device pixel ratio,
    // so at ratio 2 a 120x120 picture sets a 60x60 icon size.
    void glyphIsShownAtItsOwnSize() {
        QPushButton button;
        QVERIFY(SetButtonGlyph(&button, "zamek_cerny2_120x120"));
        QVERIFY(!button.icon().isNull());
        QCOMPARE(button.iconSize(), (QSizeF(120, 120) / button.devicePixelRatioF()).toSize());
        QVERIFY(SetButtonGlyph(&button, "kamera1_30x30"));
        QCOMPARE(button.iconSize(), (QSizeF(30, 30) / button.devicePixelRatioF()).toSize());
    }

    // A picture that is missing leaves the button working: it loses its old picture, keeps its size and
    // still reports clicks.
    void missingGlyphLeavesButtonUsable() {
        QPushButton button;
        button.setFixedSize(106, 74);
        // A glyph is set first, so the later failed call must also clear an icon that was there.
        QVERIFY(SetButtonGlyph(&button, "sluchatko_seda_60x60"));
        button.show();
        // Waits until the window is shown, so the later click reaches a visible widget.
        QVERIFY(QTest::qWaitForWindowExposed(&button));

        QVERIFY(!SetButtonGlyph(&button, "sluchatko_purpurova_60x60"));
        QVERIFY(button.icon().isNull());
        QVERIFY(button.isEnabled());
        QCOMPARE(button.size(), QSize(106, 74));
        QSignalSpy clicks(&button, &QAbstractButton::clicked);
        QTest::mouseClick(&button, Qt::LeftButton);
        QCOMPARE(clicks.count(), 1);

        // A null button gets false back.
        QVERIFY(!SetButtonGlyph(nullptr, "sluchatko_seda_60x60"));
    }

    void imageLabel() {
        QLabel image;
        // Success sets the label's pixmap at the picture's own size.
        QVERIFY(LoadImageResource(&image, "Qorin_about_480"));
        QCOMPARE(image.pixmap().size(), QSize(480, 640));
        QVERIFY(!LoadImageResource(&image, "Qorin_about_481"));
        // A failed load leaves the label with no pixmap, not the earlier one.
        QVERIFY(image.pixmap().isNull());
        QVERIFY(!LoadImageResource(nullptr, "Qorin_about_480"));
    }

    // Same mapping as the background rows of pictureNames: scales 0 and 3 both give 960x720.
    void background_data() {
        QTest::addColumn<int>("scale");
        QTest::addColumn<QSize>("pixels");
        QTest::newRow("0") << 0 << QSize(960, 720);
        QTest::newRow("1") << 1 << QSize(640, 480);
        QTest::newRow("2") << 2 << QSize(1280, 960);
        QTest::newRow("3") << 3 << QSize(960, 720);
    }
    void background() {
        QFETCH(int, scale);
        QFETCH(QSize, pixels);
        QLabel cameraImage;
        // Text is set first, to check that showing the background removes it.
        cameraImage.setText("left over");
        ShowBackground(&cameraImage, scale);
        QCOMPARE(cameraImage.pixmap().size(), pixels);
        QVERIFY(cameraImage.text().isEmpty());
        // The picture is stretched to the label's size.
        QVERIFY(cameraImage.hasScaledContents());
        // A null label must be accepted without a crash.
        ShowBackground(nullptr, scale);
    }
};

QTEST_MAIN(TestPictures)
#include "test_pictures.moc"

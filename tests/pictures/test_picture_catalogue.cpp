// The compiled-in pictures: every picture of the catalogue in each of its sizes, and pictures whose state
// can be told at a glance.
#include "pictures/picture_sizes.h"
#include "pictures/pictures.h"

#include <QImage>
#include <QTest>

// Lets PictureFamily values sit in QTest data columns and be read back with QFETCH.
Q_DECLARE_METATYPE(PictureFamily)

namespace {

// Average colour of the visible part of a picture, in 0 ... 255 per channel.
struct Look {
    // Alpha-weighted channel averages; all stay 0 when the picture is missing or fully
    // transparent.
    double red = 0, green = 0, blue = 0;
    // The gap between the strongest and weakest channel, near 0 for grey: (200, 140, 60) gives
    // 140.
    double spread() const { return std::max({red, green, blue}) - std::min({red, green, blue}); }
    // The plain mean of the three channels, used to tell dark pictures from light ones.
    double brightness() const { return (red + green + blue) / 3; }
};

Look lookOf(const QString& name) {
    // ARGB32 holds non-premultiplied pixels, so qRed and the others give the true colour before it
    // is weighted by alpha.
    const QImage image = LoadPicture(name).toImage().convertToFormat(QImage::Format_ARGB32);
    Look look;
    double weight = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            // Each pixel counts by its opacity: alpha 128 adds about half its colour and half a
            // unit of weight, so transparent areas do not pull the average toward black.
            const double alpha = qAlpha(pixel) / 255.0;
            look.red += qRed(pixel) * alpha;
            look.green += qGreen(pixel) * alpha;
            look.blue += qBlue(pixel) * alpha;
            weight += alpha;
        }
    // A missing or fully transparent picture leaves weight at 0; skipping the division keeps the
    // look at 0, 0, 0 instead of NaN.
    if (weight > 0) {
        look.red /= weight;
        look.green /= weight;
        look.blue /= weight;
    }
    return look;
}

// Builds the failure message from the picture's name and its average channels.
QString describe(const QString& name, const Look& look) {
    return QString("%1: r %2 g %3 b %4").arg(name).arg(look.red).arg(look.green).arg(look.blue);
}

} // namespace

class TestPictureCatalogue : public QObject {
    Q_OBJECT

private slots:
    // One row per stem and family; the test itself walks scales 0 to 3 for each row.
    void everyPictureInEverySize_data() {
        QTest::addColumn<QString>("stem");
        QTest::addColumn<PictureFamily>("family");
        using F = PictureFamily;
        const auto add = [](const QString& stem, PictureFamily family) {
            QTest::newRow(qPrintable(stem)) << stem << family;
        };
        for (const char* stem :
             {"sluchatko_seda", "sluchatko_zelena", "sluchatko_cervena", "minimalizovat_seda", "minimalizovat"})
            add(stem, F::Button);
        // The lock and camera stems carry the digits 1 to 4, and the coloured camera has both a
        // plain and an _on form.
        for (int n = 1; n <= 4; ++n) {
            const QString digit = QString::number(n);
            add("zamek_sedy" + digit, F::Button);
            add("zamek_cerny" + digit, F::Button);
            add("zamek_okr" + digit, F::Button);
            add("zamek_chyba" + digit, F::Button);
            add("kamera_seda_" + digit, F::GreyCamera);
            add("kamera" + digit, F::Camera);
            add("kamera" + digit + "_on", F::Camera);
        }
        add("Qorin_pozadi", F::Background);
        add("Qorin_about", F::About);
        add("pdf", F::Document);
        for (const char* code : {"EN", "DE", "FR", "ES", "IT", "PL", "RO", "CS"})
            add(QString("vlajka_") + code, F::Flag);
    }
    // The name that PictureName builds for each scale must load, at exactly the size
    // PictureSizeFor gives for that family and scale.
    void everyPictureInEverySize() {
        QFETCH(QString, stem);
        QFETCH(PictureFamily, family);
        for (int scale = 0; scale <= 3; ++scale) {
            const QString name = PictureName(stem, family, scale);
            const QPixmap picture = LoadPicture(name);
            QVERIFY2(!picture.isNull(), qPrintable(name + " is missing"));
            QCOMPARE(picture.size(), PictureSizeFor(family, scale).pixels);
        }
    }

    // Both camera families exist in all three square sizes, whichever scale picks which.
    void camerasInAllThreeSizes() {
        // Names the sizes directly, so 30x30, 45x45 and 60x60 must each exist whatever PictureName
        // maps each scale to.
        for (const char* stem : {"kamera_seda_3", "kamera3", "kamera3_on"})
            for (const char* size : {"30x30", "45x45", "60x60"})
                QVERIFY2(!LoadPicture(QString(stem) + "_" + size).isNull(), stem);
    }

    // The designed pictures of the main window, by the names that the window uses at scale 1.
    void designedPictures() {
        // The lock and camera names are added below for 1 to 4, eight more names.
        QStringList names{"sluchatko_seda_60x60", "minimalizovat_seda_60x60"};
        for (int n = 1; n <= 4; ++n) {
            names << QString("zamek_sedy%1_60x60").arg(n) << QString("kamera_seda_%1_30x30").arg(n);
        }
        for (const QString& name : names)
            QVERIFY2(!LoadPicture(name).isNull(), qPrintable(name));
    }

    // Each pair of numbers is compared once, 1-2 up to 3-4, six pairs per pattern; two pictures
    // with identical pixels fail.
    void numberedPicturesShowTheirNumber() {
        for (const char* pattern :
             {"zamek_sedy%1_60x60", "zamek_cerny%1_60x60", "zamek_okr%1_60x60", "zamek_chyba%1_60x60",
              "kamera_seda_%1_30x30", "kamera%1_30x30", "kamera%1_on_30x30"}) {
            for (int n = 1; n <= 4; ++n)
                for (int m = n + 1; m <= 4; ++m)
                    QVERIFY2(LoadPicture(QString(pattern).arg(n)).toImage() !=
                                 LoadPicture(QString(pattern).arg(m)).toImage(),
                             qPrintable(QString(pattern).arg(n) + " looks like number " + QString::number(m)));
        }
    }

    // Grey means "not usable yet": no colour. The usable and active states must be recognisable by colour.
    void statesTellApartAtAGlance_data() {
        // Each row runs all the state checks at one of the button sizes.
        QTest::addColumn<QString>("size");
        QTest::newRow("small") << "60x60";
        QTest::newRow("middle") << "90x90";
        QTest::newRow("large") << "120x120";
    }
    void statesTellApartAtAGlance() {
        QFETCH(QString, size);
        // Appends the row's size, so "zamek_sedy1" in the middle row loads "zamek_sedy1_90x90".
        const auto look = [&](const QString& stem) { return lookOf(stem + "_" + size); };

        for (const char* stem : {"sluchatko_seda", "zamek_sedy1", "zamek_sedy4", "minimalizovat_seda"}) {
            const Look grey = look(stem);
            // A spread under 12 out of 255 counts as colourless.
            QVERIFY2(grey.spread() < 12, qPrintable(describe(stem, grey)));
        }
        const Look green = look("sluchatko_zelena");
        // Green must beat both other channels by more than 60: (40, 180, 70) passes, while (120,
        // 170, 90) fails on red.
        QVERIFY2(green.green > green.red + 60 && green.green > green.blue + 60, qPrintable(describe("green", green)));
        const Look red = look("sluchatko_cervena");
        QVERIFY2(red.red > red.green + 60 && red.red > red.blue + 60, qPrintable(describe("red", red)));

        for (int n = 1; n <= 4; ++n) {
            const Look black = look(QString("zamek_cerny%1").arg(n));
            const Look grey = look(QString("zamek_sedy%1").arg(n));
            const Look opening = look(QString("zamek_okr%1").arg(n));
            const Look failed = look(QString("zamek_chyba%1").arg(n));
            // The black lock must be more than 60 darker than the grey lock of the same number,
            // and close to colourless as the next check demands.
            QVERIFY2(black.brightness() < grey.brightness() - 60, qPrintable(describe("black lock", black)));
            QVERIFY2(black.spread() < 20, qPrintable(describe("black lock", black)));
            QVERIFY2(opening.red > opening.blue + 100, qPrintable(describe("opening lock", opening)));
            // A door that was not opened: red, and not to be taken for the orange of a code sent.
            QVERIFY2(failed.red > failed.green + 60 && failed.red > failed.blue + 60,
                     qPrintable(describe("failed lock", failed)));
            // The opening state must have more than 40 more green than the failed state, which
            // separates the orange from the red.
            QVERIFY2(opening.green > failed.green + 40, qPrintable(describe("failed lock", failed)));
        }
        const Look minimise = look("minimalizovat");
        // The coloured minimise picture must lean blue by more than 20 over red.
        QVERIFY2(minimise.blue > minimise.red + 20, qPrintable(describe("minimise", minimise)));
    }

    void cameraStatesTellApart() {
        for (const char* size : {"30x30", "45x45", "60x60"})
            for (int n = 1; n <= 4; ++n) {
                // All three camera states are checked at each of the three square sizes and each
                // number.
                const Look grey = lookOf(QString("kamera_seda_%1_%2").arg(n).arg(size));
                const Look off = lookOf(QString("kamera%1_%2").arg(n).arg(size));
                const Look on = lookOf(QString("kamera%1_on_%2").arg(n).arg(size));
                QVERIFY2(grey.spread() < 12, qPrintable(describe("grey camera", grey)));
                // The off camera must be more than 60 darker than the grey one, and the on camera
                // clearly blue.
                QVERIFY2(off.brightness() < grey.brightness() - 60, qPrintable(describe("camera off", off)));
                QVERIFY2(on.blue > on.red + 60, qPrintable(describe("camera on", on)));
            }
    }

    void buttonPicturesHaveTransparentCorners() {
        for (const char* name : {"sluchatko_zelena_60x60", "zamek_cerny1_90x90", "minimalizovat_120x120",
                                 "kamera2_on_45x45", "pdf_60x60"}) {
            const QImage image = LoadPicture(name).toImage();
            QVERIFY2(image.hasAlphaChannel(), name);
            // Checks only the bottom-left pixel, which must be fully transparent.
            QCOMPARE(qAlpha(image.pixel(0, image.height() - 1)), 0);
        }
    }
};

QTEST_MAIN(TestPictureCatalogue)
#include "test_picture_catalogue.moc"

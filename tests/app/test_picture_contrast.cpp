// Every picture of a button, and the lock pictures of the settings, stand out from what they lie on by at least
// 4.5 : 1 in a light, a dark and a high-contrast palette: measured on the pictures as the windows show them, along
// their outer edge against the colour of the button (or window) around them.
#include "app/main_window.h"
#include "call/call_control.h"
#include "config/config_model.h"
#include "core/app_state.h"
#include "tests/app/main_window_fixture.h"
#include "ui/settings_window.h"
#include "ui_main_window.h"

#include <QApplication>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace fixture;

namespace {
double Luminance(QColor c) {
    auto f = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * f(c.redF()) + 0.7152 * f(c.greenF()) + 0.0722 * f(c.blueF());
}
double Contrast(QColor a, QColor b) {
    const double x = Luminance(a), y = Luminance(b);
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// The median contrast, against `background`, of the picture's opaque pixels that lie at its outer edge (within
// two pixels of transparency), each laid over the background as the screen shows it.
double EdgeContrastOn(const QImage& picture, QColor background) {
    const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    auto alpha = [&](int x, int y) {
        return x < 0 || y < 0 || x >= image.width() || y >= image.height() ? 0 : qAlpha(image.pixel(x, y));
    };
    std::vector<double> edge;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            if (alpha(x, y) < 250)
                continue;
            bool outer = false;
            for (int d = 1; d <= 2; ++d)
                outer =
                    outer || alpha(x - d, y) < 8 || alpha(x + d, y) < 8 || alpha(x, y - d) < 8 || alpha(x, y + d) < 8;
            if (outer)
                edge.push_back(Contrast(QColor::fromRgb(image.pixel(x, y)), background));
        }
    if (edge.empty())
        return 0;
    std::sort(edge.begin(), edge.end());
    return edge[edge.size() / 2];
}

QPalette DarkPalette() {
    // Fusion's usual dark palette.
    QPalette p;
    p.setColor(QPalette::Window, QColor(53, 53, 53));
    p.setColor(QPalette::WindowText, Qt::white);
    p.setColor(QPalette::Base, QColor(42, 42, 42));
    p.setColor(QPalette::AlternateBase, QColor(66, 66, 66));
    p.setColor(QPalette::Text, Qt::white);
    p.setColor(QPalette::Button, QColor(53, 53, 53));
    p.setColor(QPalette::ButtonText, Qt::white);
    p.setColor(QPalette::Highlight, QColor(42, 130, 218));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::PlaceholderText, QColor(160, 160, 160));
    return p;
}

QPalette HighContrastPalette() {
    QPalette p;
    for (auto role : {QPalette::Window, QPalette::Base, QPalette::Button, QPalette::AlternateBase})
        p.setColor(role, Qt::black);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::PlaceholderText})
        p.setColor(role, Qt::white);
    p.setColor(QPalette::ButtonText, Qt::yellow);
    p.setColor(QPalette::Highlight, Qt::cyan);
    p.setColor(QPalette::HighlightedText, Qt::black);
    return p;
}
} // namespace

class TestPictureContrast : public QObject {
    Q_OBJECT

    // The picture of `button` against the face of the button around it, as drawn on the screen.
    static void verifyButton(QPushButton* button, const QString& what) {
        const QImage shown = button->grab().toImage();
        const QSize size = button->iconSize();
        QImage picture = button->icon().pixmap(size, button->devicePixelRatioF()).toImage();
        QVERIFY2(!picture.isNull(), qPrintable(what + " has no picture"));
        const QPoint at((button->width() - size.width()) / 2 - 3, button->height() / 2);
        const QColor face = shown.pixelColor(at * shown.devicePixelRatio());
        const double contrast = EdgeContrastOn(picture, face);
        QVERIFY2(contrast >= 4.5,
                 qPrintable(QString("%1: %2 : 1 on %3").arg(what).arg(contrast, 0, 'f', 2).arg(face.name())));
    }

private slots:
    void initTestCase() { QApplication::setStyle(QStyleFactory::create("Fusion")); }
    void init() { test_sandbox::reset(); }
    void cleanup() { QApplication::setPalette(QApplication::style()->standardPalette()); }

    void picturesStandOut_data() {
        QTest::addColumn<QPalette>("palette");
        QTest::newRow("light") << QApplication::style()->standardPalette();
        QTest::newRow("dark") << DarkPalette();
        QTest::newRow("high contrast") << HighContrastPalette();
    }
    void picturesStandOut() {
        QFETCH(QPalette, palette);
        QApplication::setPalette(palette);
        writeSettings({{"Application", {"FirstRun=0", "CurrentLanguageISO=en"}},
                       {"Register", {"SIPserverIP=", "Doors=1"}},
                       {"Door 1",
                        {"DoorName=Gate", "DoorPhoneCallNumber=100", "ReleTone1=1", "ReleTone2=2", "ReleTone3=3",
                         "ReleTone4=4", "CameraRele1=http://127.0.0.1:9/x.mjpg"}}});
        Windows w;
        w.main->show();
        fixture::timer(w.main.get(), "InitLinphoneTimer")->stop();
        const auto ui = controls(w.main.get());
        const QList<QPushButton*> buttons{ui->BtnCall,     ui->BtnDoor1, ui->BtnDoor2, ui->BtnDoor3, ui->BtnDoor4,
                                          ui->BtnMinimize, ui->BtnCam1,  ui->BtnCam2,  ui->BtnCam3,  ui->BtnCam4};
        // Grey, not usable yet.
        for (QPushButton* button : buttons)
            verifyButton(button, button->objectName() + " at start");
        // Ready: the green handset, the dark locks and cameras, the minimise arrow.
        emit session(w.main.get())->firstRegistration();
        fixture::timer(w.main.get(), "ProgramReadyTimer")->stop();
        for (QPushButton* button : buttons)
            verifyButton(button, button->objectName() + " ready");
        // Ringing and talking: the red handset; a door whose code went out, one that failed.
        setEngineReady(w.main.get(), true);
        auto* calls = part<TCallControl>(w.main.get());
        calls->Wait = [](int) { return true; };
        calls->LinphoneIncomingCall({"100@pbx", "100", "pbx", "pbx"});
        calls->LinphoneCallConnected();
        verifyButton(ui->BtnCall, "BtnCall connected");
        calls->OpenDoor(1);
        calls->LinphoneDtmfSent(1);
        verifyButton(ui->BtnDoor1, "BtnDoor1 code sent");
        calls->OpenDoor(2);
        calls->LinphoneCallTerminated();
        verifyButton(ui->BtnDoor2, "BtnDoor2 failed");

        // The lock pictures beside the relays' fields in the settings.
        w.settings->show();
        const QColor window = w.settings->palette().color(QPalette::Window);
        for (const auto& relay : w.settings->Relay) {
            const double contrast = EdgeContrastOn(relay.Image->pixmap().toImage(), window);
            QVERIFY2(contrast >= 4.5, qPrintable(QString("%1: %2 : 1").arg(relay.Image->objectName()).arg(contrast)));
        }
        w.settings->hide();
        w.main->hide();
    }
};

QTEST_MAIN(TestPictureContrast)
#include "test_picture_contrast.moc"

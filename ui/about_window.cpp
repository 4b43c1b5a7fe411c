#include "ui/about_window.h"

#include "core/app_state.h"
#include "pictures/picture_sizes.h"
#include "pictures/pictures.h"
#include "pictures/screen_scale.h"
#include "ui/support_mail.h"
#include "ui/window_flags.h"
#include "ui/window_placement.h"
#include "ui_about_window.h"

TForm_About::TForm_About(QWidget* parent) : QDialog(parent, FixedSizeWindowFlags), ui(new Ui::TForm_About) {
    ui->setupUi(this);
    setFixedSize(SizeOnScreen(QSize(ScaledLength(474, ScreenScale), ScaledLength(611, ScreenScale)), screen()));
    ui->AboutImage->lower();
    // Where a shrunk picture leaves room beside it, the picture's own darkest blue, under the white texts.
    ui->AboutImage->setStyleSheet(QStringLiteral("background: #08192a;"));

    QFont version(QStringLiteral("Tahoma"));
    version.setPixelSize(ScaledLength(26, ScreenScale));
    ui->Label4->setFont(version);

    connect(ui->Button1, &QPushButton::clicked, this, &TForm_About::Button1Click);
}

TForm_About::~TForm_About() {
    delete ui;
}

void TForm_About::showEvent(QShowEvent* event) {
    FormShow();
    QDialog::showEvent(event);
    if (!Centred && parentWidget()) {
        Centred = true;
        PlaceCentred(this, parentWidget()->window()->frameGeometry());
    }
}

void TForm_About::FormShow() {
    Picture =
        LoadPicture(PictureName(QStringLiteral("Qorin_about"), PictureFamily::About, ScreenScale), devicePixelRatioF());
    ui->Label4->setText(VersionText);
    ui->Label1->setText(SupportMailSettings::Load().Address);
    FitPicture();
}

void TForm_About::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    FitPicture();
}

void TForm_About::FitPicture() {
    // The picture lies under the texts and fills the window; a larger picture is cut evenly on all sides. Its
    // lowest part (below NameEnds of its height) is calm, for the texts. On a screen lower than the design the
    // window is lower too: then the picture shrinks and keeps to the top, so that the name drawn in it still ends
    // above the texts instead of running under them.
    constexpr double NameEnds = 0.73;
    ui->AboutImage->setGeometry(rect());
    if (Picture.isNull()) {
        ui->AboutImage->clear();
        return;
    }
    if (layout())
        layout()->activate();
    const int textsTop = ui->Label4->geometry().top() - ui->LayoutTexts->spacing();
    const double pictureHeight = Picture.deviceIndependentSize().height();
    if ((height() - pictureHeight) / 2 + NameEnds * pictureHeight <= textsTop) {
        ui->AboutImage->setAlignment(Qt::AlignCenter);
        ui->AboutImage->setPixmap(Picture);
        return;
    }
    const int shown = std::max(1, int(textsTop / NameEnds));
    QPixmap smaller = Picture.scaledToHeight(int(shown * Picture.devicePixelRatio()), Qt::SmoothTransformation);
    smaller.setDevicePixelRatio(Picture.devicePixelRatio());
    ui->AboutImage->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    ui->AboutImage->setPixmap(smaller);
}

void TForm_About::Button1Click() {
    hide();
}

#include "ui/about_window.h"

#include "core/app_state.h"
#include "pictures/picture_sizes.h"
#include "pictures/pictures.h"
#include "pictures/screen_scale.h"
#include "ui/support_mail.h"
#include "ui/window_flags.h"
#include "ui/window_placement.h"
#include "ui_about_window.h"

TForm_About::TForm_About(QWidget* parent) : QWidget(parent, FixedSizeWindowFlags), ui(new Ui::TForm_About) {
    ui->setupUi(this);
    setFixedSize(SizeOnScreen(QSize(ScaledLength(474, ScreenScale), ScaledLength(611, ScreenScale)), screen()));
    ui->AboutImage->lower();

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
    QWidget::showEvent(event);
    if (!Centred && parentWidget()) {
        Centred = true;
        PlaceCentred(this, parentWidget()->window()->frameGeometry());
    }
}

void TForm_About::FormShow() {
    LoadImageResource(ui->AboutImage, PictureName(QStringLiteral("Qorin_about"), PictureFamily::About, ScreenScale));
    ui->Label4->setText(VersionText);
    ui->Label1->setText(SupportMailSettings::Load().Address);
}

void TForm_About::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The picture lies under the texts and fills the window; a larger picture is cut evenly on all sides.
    ui->AboutImage->setGeometry(rect());
}

void TForm_About::Button1Click() {
    hide();
}

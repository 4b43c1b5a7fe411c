#include "ui/documentation_window.h"

#include "config/folders.h"
#include "core/app_state.h"
#include "i18n/lexicon.h"
#include "pictures/picture_sizes.h"
#include "pictures/pictures.h"
#include "pictures/screen_scale.h"
#include "ui/window_flags.h"
#include "ui/window_placement.h"
#include "ui_documentation_window.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProcess>
#include <QScrollBar>
#include <QUrl>
#include <QWheelEvent>

namespace {
// A full notch of a mouse wheel, in Qt's eighths of a degree.
constexpr int WheelNotch = 120;
} // namespace

const QStringList& TDocumentation::ManualFiles() {
    static const QStringList files{
        QStringLiteral("doc/Qorin_office_EN_summary.pdf"),
        QStringLiteral("doc/Qorin_office_APN012017_EN_one_entrance.pdf"),
        QStringLiteral("doc/Qorin_office_APN032017_EN_more_entrances.pdf"),
        QStringLiteral("doc/Qorin_office_APN042017_EN_PBX.pdf"),
        QStringLiteral("doc/Qorin_office_APN052017_EN_internet.pdf"),
        QStringLiteral("doc/Qorin_office_APN062017_EN_auxiliary_camera.pdf"),
        QStringLiteral("doc/Qorin_office_APN072017_EN_FRITZBox.pdf"),
        QStringLiteral("doc/Qorin_office_APN022017_EN_translations.pdf"),
    };
    return files;
}

TDocumentation::TDocumentation(QWidget* parent) : QWidget(parent, FixedSizeWindowFlags), ui(new Ui::TDocumentation) {
    ui->setupUi(this);
    // The list scrolls: on a small screen the window is only as large as the screen.
    setFixedSize(SizeOnScreen(QSize(ScaledLength(723, ScreenScale), ScaledLength(683, ScreenScale)), screen()));
    ui->Panel1->setFixedHeight(ScaledLength(90, ScreenScale));
    ui->Panel3->setFixedHeight(ScaledLength(60, ScreenScale));
    Rows = {ui->Panel2, ui->Panel4, ui->Panel5, ui->Panel6, ui->Panel7, ui->Panel8, ui->Panel9, ui->Panel10};
    for (QFrame* entry : Rows)
        entry->setFixedSize(ScaledLength(700, ScreenScale), ScaledLength(100, ScreenScale));

    // The PDF picture for the screen: 60 × 60 up to 96 pixels per inch, 120 × 120 at twice that, 90 × 90 above.
    Images = {ui->Image2, ui->Image4, ui->Image5, ui->Image6, ui->Image7, ui->Image8, ui->Image9, ui->Image10};
    const QString pdf = PictureName(QStringLiteral("pdf"), PictureFamily::Document, ScreenScale);
    const QSize side = PictureSizeFor(PictureFamily::Document, ScreenScale).pixels / ScreenPixelRatio(screen());
    for (QLabel* image : Images) {
        image->setFixedSize(side);
        LoadImageResource(image, pdf);
    }
    // A whole row opens its manual: a click on its title or its picture, or Enter or Space on the row reached with
    // Tab, which a frame in the highlight colour shows.
    for (QFrame* row : Rows) {
        row->setCursor(Qt::PointingHandCursor);
        row->setFocusPolicy(Qt::StrongFocus);
        row->setProperty("manualRow", true);
        row->installEventFilter(this);
        for (QWidget* part : row->findChildren<QWidget*>())
            part->installEventFilter(this);
    }
    ui->ScrollContents->setStyleSheet(
        QStringLiteral("QFrame[manualRow=\"true\"]:focus { border: 3px solid palette(highlight); }"));
    ui->ScrollBox1->viewport()->installEventFilter(this);

    connect(ui->Button1, &QPushButton::clicked, this, &TDocumentation::Button1Click);
}

TDocumentation::~TDocumentation() {
    delete ui;
}

void TDocumentation::ShowFrom(QWidget* opener) {
    // Opened from a window that stays on top (the settings dialog, the main window), it must stay on top too,
    // or it would open behind that window.
    const bool onTop = opener && opener->window()->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
    if (windowFlags().testFlag(Qt::WindowStaysOnTopHint) != onTop) {
        const bool wasVisible = isVisible();
        setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
        if (wasVisible)
            show();
    }
    if (!isVisible() && opener) {
        Centred = true; // over the opener, not over the main window
        PlaceCentred(this, opener->window()->frameGeometry());
    }
    show();
    raise();
    activateWindow();
}

int TDocumentation::RowOf(const QObject* widget) const {
    for (int i = 0; i < Rows.size(); ++i) {
        if (widget == Rows[i] ||
            (widget && widget->isWidgetType() && Rows[i]->isAncestorOf(static_cast<const QWidget*>(widget))))
            return i;
    }
    return -1;
}

void TDocumentation::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A screen reader names each row by its title.
    const QList<QLabel*> titles{ui->Label2, ui->Label4, ui->Label5, ui->Label6,
                                ui->Label7, ui->Label8, ui->Label9, ui->Label10};
    for (int i = 0; i < Rows.size() && i < titles.size(); ++i)
        Rows[i]->setAccessibleName(titles[i]->text());
    if (!Centred && parentWidget()) {
        Centred = true;
        PlaceCentred(this, parentWidget()->window()->frameGeometry());
    }
}

void TDocumentation::OpenManual(int index) {
    if (index < 0 || index >= ManualFiles().size())
        return;
    const QString file = ProgramFolderPath() + ManualFiles().at(index);
    // The desktop opens a PDF with its default viewer; where it has none, nothing at all would happen, so the
    // default is asked for first and its absence said.
    auto* query = new QProcess(this);
    connect(query, &QProcess::finished, this, [this, query, file](int exitCode, QProcess::ExitStatus status) {
        query->deleteLater();
        const bool viewer =
            status == QProcess::NormalExit && exitCode == 0 && !query->readAllStandardOutput().trimmed().isEmpty();
        if (!viewer || !QDesktopServices::openUrl(QUrl::fromLocalFile(file)))
            ShowNoViewer(file);
    });
    connect(query, &QProcess::errorOccurred, this, [this, query, file](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        query->deleteLater();
        // Without the desktop's MIME tools the desktop services may still know a viewer.
        if (!QDesktopServices::openUrl(QUrl::fromLocalFile(file)))
            ShowNoViewer(file);
    });
    query->start(QStringLiteral("xdg-mime"),
                 {QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("application/pdf")});
}

void TDocumentation::ShowNoViewer(const QString& file) {
    auto* box = new QMessageBox(QMessageBox::Warning, windowTitle(), Lexicon(32).arg(QFileInfo(file).fileName()),
                                QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("NoPdfViewer"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

bool TDocumentation::FormMouseWheel(int angleDelta, const QPoint& globalPos) {
    QWidget* list = ui->ScrollBox1->viewport();
    if (!list->rect().contains(list->mapFromGlobal(globalPos)))
        return false;
    // A mouse sends one event per notch, and each scrolls the same whatever its size; finer wheels and touch
    // pads send parts of a notch, which count once they add up to one.
    int turn = angleDelta;
    if (qAbs(angleDelta) < WheelNotch) {
        WheelRemainder += angleDelta;
        if (qAbs(WheelRemainder) < WheelNotch)
            return true;
        turn = WheelRemainder;
    }
    WheelRemainder = 0;
    const bool up = turn > 0;
    const int lines = QApplication::wheelScrollLines();
    for (int i = 0; i < lines; ++i)
        ui->ScrollBox1->verticalScrollBar()->triggerAction(up ? QAbstractSlider::SliderSingleStepSub
                                                              : QAbstractSlider::SliderSingleStepAdd);
    return true;
}

bool TDocumentation::eventFilter(QObject* watched, QEvent* event) {
    if (watched == ui->ScrollBox1->viewport() && event->type() == QEvent::Wheel) {
        auto* wheel = static_cast<QWheelEvent*>(event);
        // A sideways turn is no turn of the list.
        if (wheel->angleDelta().y() != 0 && FormMouseWheel(wheel->angleDelta().y(), wheel->globalPosition().toPoint()))
            return true;
    } else if (event->type() == QEvent::MouseButtonRelease) {
        const int index = RowOf(watched);
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (index >= 0 && mouse->button() == Qt::LeftButton &&
            static_cast<QWidget*>(watched)->rect().contains(mouse->position().toPoint())) {
            OpenManual(index);
            return true;
        }
    } else if (event->type() == QEvent::KeyPress) {
        const int index = RowOf(watched);
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (index >= 0 && (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space)) {
            OpenManual(index);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TDocumentation::Button1Click() {
    hide();
}

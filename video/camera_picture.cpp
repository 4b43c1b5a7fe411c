#include "video/camera_picture.h"

#include "video/video_frame.h"

#include <QPaintEvent>
#include <QPainter>
#include <QScreen>

TCameraPicture::TCameraPicture(QWidget* parent) : QWidget(parent) {
    // Every pixel is painted here: Qt need not paint the parent behind it first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setMinimumSize(SmallestSize());
}

void TCameraPicture::SetDesignedSize(const QSize& size) {
    if (size.isEmpty() || size == FDesigned)
        return;
    FDesigned = size;
    setMinimumSize(SmallestSize());
    updateGeometry();
    update();
    emit DecodeAreaChanged(DecodeArea());
}

QSize TCameraPicture::SmallestSize() const {
    // The designed size, so the window opens with the picture exactly as designed; on a screen too low for the
    // designed window (1080 lines at 200 %) half of it, so the window fits and the picture shrinks in its steps.
    const QScreen* shown = screen();
    if (shown && shown->availableGeometry().height() < FDesigned.height() * 5 / 4)
        return FDesigned / 2;
    return FDesigned;
}

QRect TCameraPicture::PictureRect() const {
    // Steps of a twentieth keep the proportions exact (32 x 24 at scale 1) and hit the designed size and
    // its multiples.
    const int stepW = qMax(1, FDesigned.width() / 20);
    const int stepH = qMax(1, FDesigned.height() / 20);
    const int steps = qMax(1, qMin(width() / stepW, height() / stepH));
    const QSize size(stepW * steps, stepH * steps);
    return QRect(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
}

QSize TCameraPicture::DecodeArea() const {
    return PictureRect().size() * devicePixelRatioF();
}

void TCameraPicture::ShowStill(const QPixmap& picture) {
    FStill = picture;
    FShowsVideo = false;
    update();
}

void TCameraPicture::ShowVideo() {
    // Decoded for the device pixels of the area: drawn 1:1 on a scaled screen too.
    FVideo.setDevicePixelRatio(devicePixelRatioF());
    FShowsVideo = true;
    ++FFramesShown;
    update(PictureRect());
}

void TCameraPicture::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    const QRect picture = PictureRect();
    // The black frame around the picture only where it is part of what needs painting.
    if (!picture.contains(event->rect())) {
        const QRegion around = QRegion(event->rect()) - picture;
        for (const QRect& r : around)
            painter.fillRect(r, Qt::black);
    }
    if (FShowsVideo && !FVideo.isNull()) {
        DrawVideoPicture(painter, picture, FVideo);
    } else if (!FStill.isNull()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawPixmap(picture, FStill);
    } else {
        painter.fillRect(picture, Qt::black);
    }
}

void TCameraPicture::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    emit DecodeAreaChanged(DecodeArea());
}

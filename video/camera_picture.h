#pragma once
// The main window's picture area (CameraImage): paints either a still picture (the background) or the
// latest camera picture, stretched over its picture rectangle, in its own paint event. A new camera
// picture repaints this widget alone: no layout pass, no copy, no allocation per frame.
//
// The picture rectangle is the designed size (640 x 480 at scale 1) when the widget has that room, so
// that the usual camera frames decode at an exact fraction of their size and are drawn unscaled. A larger
// widget grows the rectangle in steps of a twentieth of the designed size, keeping its proportions.
#include <QImage>
#include <QPixmap>
#include <QWidget>

class TCameraPicture : public QWidget {
    Q_OBJECT
public:
    explicit TCameraPicture(QWidget* parent = nullptr);

    // The designed picture size in the widget's (logical) pixels; it is also the widget's least size.
    void SetDesignedSize(const QSize& size);
    QSize DesignedSize() const { return FDesigned; }

    // Where the picture is drawn, centred in the widget; black around it.
    QRect PictureRect() const;
    // The picture rectangle in device pixels: the size that frames are best decoded at.
    QSize DecodeArea() const;

    // Shows a still picture (empty: nothing but black) instead of the camera picture.
    void ShowStill(const QPixmap& picture);
    // The buffer of the camera picture; swap a new picture into it, then ShowVideo().
    QImage& VideoBuffer() { return FVideo; }
    void ShowVideo();

    bool ShowsVideo() const { return FShowsVideo; }
    const QImage& VideoPicture() const { return FVideo; }
    const QPixmap& Still() const { return FStill; }
    // Camera pictures shown since the widget was made; tells watchers that the picture moves.
    quint64 FramesShown() const { return FFramesShown; }

signals:
    // The decode area changed (resize, screen change).
    void DecodeAreaChanged(const QSize& area);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    QSize sizeHint() const override { return FDesigned; }

private:
    QSize SmallestSize() const;
    QSize FDesigned{640, 480};
    QImage FVideo;
    QPixmap FStill;
    bool FShowsVideo = false;
    quint64 FFramesShown = 0;
};

#pragma once
// Helpers of the history tests: camera-like JPEG frames and a look into the stored file.
#include "history/history_database.h"

#include <QBuffer>
#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSqlQuery>
#include <QUuid>

namespace history_fixture {

// A small JPEG as a camera sends it; `shade` makes each frame's bytes different.
inline QByteArray Frame(int shade, QSize size = {320, 240}) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(shade % 256, 80, 255 - shade % 256));
    // Text needs fonts, which only a GUI application has.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        QPainter painter(&image);
        painter.setPen(Qt::white);
        painter.setFont(QFont("DejaVu Sans", size.height() / 8));
        painter.drawText(image.rect(), Qt::AlignCenter, QString("Visitor %1").arg(shade));
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return bytes;
}

// Reads the stored entries (newest first) through a connection of its own, as the window does.
struct Peek {
    explicit Peek(const QString& path) : Db(QUuid::createUuid().toString()) { Db.OpenForReading(path); }
    QList<THistoryRow> Rows(bool missedOnly = false) { return Db.Rows(missedOnly, 0, 0, 1000); }
    THistoryDatabase Db;
};

} // namespace history_fixture

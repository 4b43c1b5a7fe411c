// What the visitor history costs with a long history: 100,000 entries and 20,000 camera pictures. Run by hand:
//
//   QT_QPA_PLATFORM=offscreen bench_history [--entries N] [--pictures P] [--folder DIR]
//
// It builds the file once in DIR (kept for later runs) and prints:
//  - the GUI thread's time to hand over one entry with its picture (the ring's path: THistoryStore calls)
//    beside the anchor, the same insert written straight on the GUI thread;
//  - the history window's first page (window shown, first rows drawn with their thumbnails) and one page
//    scrolled, with the thumbnails read;
//  - the missed-count query;
//  - the process's resident memory before and after the window, to show that it does not grow with the
//    number of entries.
#include "bench/bench_process.h"
#include "history/history_database.h"
#include "history/history_recorder.h"
#include "history/history_store.h"
#include "history/history_window.h"
#include "ui_history_window.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QTableView>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {
QByteArray Frame(int n) {
    QImage image(640, 480, QImage::Format_RGB32);
    image.fill(QColor(n * 37 % 256, 90, 255 - n * 11 % 256));
    QPainter painter(&image);
    painter.setPen(Qt::white);
    painter.setFont(QFont("DejaVu Sans", 40));
    painter.drawText(image.rect(), Qt::AlignCenter, QString("Visitor %1").arg(n));
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 75);
    return bytes;
}

double Ms(qint64 ns) {
    return double(ns) / 1e6;
}

void Build(const QString& path, int entries, int pictures) {
    THistoryDatabase db("bench-build");
    QString aside, error;
    if (!db.Open(path, &aside, &error))
        qFatal("cannot open %s: %s", qPrintable(path), qPrintable(error));
    std::vector<QByteArray> frames;
    for (int n = 0; n < 50; ++n)
        frames.push_back(Frame(n));
    const QByteArray thumbnail =
        MakeThumbnail(frames[0], THistoryStore::ThumbnailWidth, THistoryStore::ThumbnailHeight);
    const qint64 start = QDateTime::currentMSecsSinceEpoch() - qint64(entries) * 60000;
    const int pictureEvery = std::max(1, entries / std::max(1, pictures));
    db.Db().transaction();
    for (int n = 0; n < entries; ++n) {
        THistoryEntry e;
        e.StartedUtc = start + qint64(n) * 60000;
        e.DoorIndex = n % 3;
        e.DoorName = QString("Door %1").arg(n % 3 + 1);
        e.Caller = QString("%1@127.0.0.1").arg(100 + n % 3);
        e.Outcome = n % 4 == 0 ? THistoryOutcome::Missed : THistoryOutcome::AnsweredHere;
        e.EndedUtc = e.StartedUtc + 20000;
        if (e.Outcome == THistoryOutcome::AnsweredHere) {
            e.AnsweredUtc = e.StartedUtc + 5000;
            e.Doors = {{1, e.StartedUtc + 8000, true}};
        }
        const qint64 id = db.InsertEntry(e);
        if (n % pictureEvery == 0)
            db.AddPicture(id, {THistoryPictureKind::RingStart, 0, e.StartedUtc, frames[n % frames.size()]}, thumbnail);
        if (n % 5000 == 4999) {
            db.Db().commit();
            db.Db().transaction();
            std::printf("  built %d entries\n", n + 1);
            std::fflush(stdout);
        }
    }
    db.Db().commit();
}

struct Figures {
    double median = 0, p99 = 0, max = 0;
};

Figures Summary(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    Figures f;
    f.median = values[values.size() / 2];
    f.p99 = values[std::min(values.size() - 1, values.size() * 99 / 100)];
    f.max = values.back();
    return f;
}
} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    int entries = 100000, pictures = 20000;
    QString folder = QDir::tempPath() + "/qorin-bench-history";
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == "--entries")
            entries = args[i + 1].toInt();
        else if (args[i] == "--pictures")
            pictures = args[i + 1].toInt();
        else if (args[i] == "--folder")
            folder = args[i + 1];
    }
    QDir().mkpath(folder);
    const QString path = folder + QString("/history-%1-%2.sqlite").arg(entries).arg(pictures);
    if (!QFile::exists(path)) {
        std::printf("building %s (%d entries, %d pictures)\n", qPrintable(path), entries, pictures);
        Build(path, entries, pictures);
    }
    std::printf("history file: %.1f MB\n", QFileInfo(path).size() / 1e6);
    const long rssStart = bench::ResidentKiB();

    // Insert: the GUI thread's share of one entry with its picture, while the writer works behind.
    const QByteArray frame = Frame(7);
    std::vector<double> handOver, anchor;
    {
        THistoryStore store(path, {0, 0});
        store.Start();
        store.WaitForWrites();
        THistoryRecorder recorder(&store);
        QElapsedTimer clock;
        for (int n = 0; n < 200; ++n) {
            clock.start();
            recorder.RingStarted(0, "Door 1", "100@127.0.0.1", false);
            recorder.FrameShown(frame);
            recorder.CallClosed(false);
            handOver.push_back(Ms(clock.nsecsElapsed()));
            QCoreApplication::processEvents();
        }
        store.WaitForWrites();
        // Anchor: the same entry and picture written straight on this thread.
        THistoryDatabase direct("bench-direct");
        QString aside, error;
        direct.Open(path, &aside, &error);
        for (int n = 0; n < 200; ++n) {
            clock.start();
            THistoryEntry e;
            e.StartedUtc = QDateTime::currentMSecsSinceEpoch();
            e.DoorName = "Door 1";
            e.Caller = "100@127.0.0.1";
            e.Outcome = THistoryOutcome::Missed;
            const qint64 id = direct.InsertEntry(e);
            direct.AddPicture(id, {THistoryPictureKind::RingStart, 0, e.StartedUtc, frame},
                              MakeThumbnail(frame, THistoryStore::ThumbnailWidth, THistoryStore::ThumbnailHeight));
            anchor.push_back(Ms(clock.nsecsElapsed()));
        }
    }
    const Figures h = Summary(handOver), a = Summary(anchor);
    std::printf("insert, GUI thread per entry+picture: median %.3f ms, p99 %.3f ms, max %.3f ms (target <= 2 ms)\n",
                h.median, h.p99, h.max);
    std::printf("  anchor, written on the GUI thread:  median %.3f ms, p99 %.3f ms, max %.3f ms\n", a.median, a.p99,
                a.max);

    // The window: first page, then one page down.
    THistoryStore store(path, {0, 0});
    store.Start();
    store.WaitForWrites();
    QElapsedTimer clock;
    clock.start();
    THistoryWindow window(path, &store);
    window.resize(900, 560);
    window.show();
    window.repaint();
    QCoreApplication::processEvents();
    const double firstPage = Ms(clock.nsecsElapsed());
    const int thumbnailsFirst = window.Model()->ThumbnailsRead();
    const long rssWindow = bench::ResidentKiB();
    QTableView* list = window.ui->ListEntries;
    std::vector<double> scrolls;
    for (int page = 0; page < 20; ++page) {
        clock.start();
        list->verticalScrollBar()->setValue(list->verticalScrollBar()->value() + list->viewport()->height());
        list->viewport()->repaint();
        QCoreApplication::processEvents();
        scrolls.push_back(Ms(clock.nsecsElapsed()));
    }
    const Figures s = Summary(scrolls);
    std::printf("window first page: %.1f ms (target <= 300 ms), %d thumbnails read\n", firstPage, thumbnailsFirst);
    std::printf("scroll one page: median %.1f ms, max %.1f ms; after 20 pages %d rows loaded, %d thumbnails read\n",
                s.median, s.max, window.Model()->rowCount(), window.Model()->ThumbnailsRead());
    // Anchor: the first page's rows as a bare query.
    clock.start();
    window.Model()->Database().Rows(false, 0, 0, THistoryModel::PageSize);
    std::printf("  anchor, the first page's query alone: %.1f ms\n", Ms(clock.nsecsElapsed()));

    // The missed count, as the writer runs it after a missed ring.
    std::vector<double> counts;
    int missed = 0;
    for (int n = 0; n < 20; ++n) {
        clock.start();
        missed = window.Model()->Database().MissedSince(0);
        counts.push_back(Ms(clock.nsecsElapsed()));
    }
    clock.start();
    const int recent = window.Model()->Database().MissedSince(QDateTime::currentMSecsSinceEpoch() - 86400000);
    const double recentMs = Ms(clock.nsecsElapsed());
    std::printf("missed-count query: all %d missed in %.2f ms (median); since a day ago %d in %.2f ms\n", missed,
                Summary(counts).median, recent, recentMs);
    std::printf("resident memory: %ld KiB at start, %ld KiB with the window, %ld KiB after scrolling\n", rssStart,
                rssWindow, bench::ResidentKiB());
    return 0;
}

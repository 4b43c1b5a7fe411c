// The history window over a stored history: the list newest first and a page at a time, thumbnails only
// for drawn rows, the missed filter, an entry's pictures, the CSV export with its pictures, "delete
// history", and screenshots in Czech and English.
#include "core/colour_contrast.h"
#include "history/history_export.h"
#include "history/history_recorder.h"
#include "history/history_store.h"
#include "history/history_texts.h"
#include "history/history_window.h"
#include "i18n/language_engine.h"
#include "i18n/lexicon.h"
#include "i18n/widget_translation.h"
#include "tests/common/test_sandbox.h"
#include "tests/history/history_fixture.h"
#include "ui_history_window.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <QTimer>

using namespace history_fixture;

namespace {
// A fixed start time instead of the clock, so every stored time is known exactly: entry n starts
// at T0 + n * 60000.
constexpr qint64 T0 = 1'800'000'000'000;
// Entries whose n is a multiple of 3 are missed: n = 0, 3, …, 249 make (250 + 2) / 3 = 84, the
// count the filter and export checks expect.
constexpr int Entries = 250; // more than two pages
} // namespace

// All slots share one history file and one store, filled once in initTestCase. QTest runs the
// slots in the order they are declared, and deleteHistory empties the store, so it has to stay
// last or the earlier slots would find no history.
class TestHistoryWindow : public QObject {
    Q_OBJECT
    QString path;
    // Owned here for the whole run; each window and recorder only gets the raw pointer.
    std::unique_ptr<THistoryStore> store;

private slots:
    void initTestCase() {
        test_sandbox::reset();
        path = test_sandbox::dataDir() + "/history.sqlite";
        // Zero days and zero bytes, which the storage test's "age off" row shows remove nothing,
        // so all 250 entries stay.
        store = std::make_unique<THistoryStore>(path, THistoryRetention{0, 0});
        store->Start();
        THistoryRecorder recorder(store.get());
        qint64 now = T0;
        // Every recorder call takes its time from the local now. The lambda captures it by
        // reference and the recorder is gone before initTestCase returns. For n = 2: ring at T0 +
        // 120000, answer at +121000, door at +125000, close at +130000.
        recorder.Now = [&now] { return now; };
        // Entry n rings at T0 + n minutes; every third is missed, the others answered with door 1 opened.
        for (int n = 0; n < Entries; ++n) {
            now = T0 + n * 60000;
            // Odd n ring at door index 1, "Garage", and even n at index 0, "Front gate". So n =
            // 249 is a missed ring at the garage, and n = 248 an answered one at the front gate.
            recorder.RingStarted(n % 2, n % 2 ? "Garage" : "Front gate", "100@127.0.0.1", false);
            recorder.FrameShown(Frame(n));
            // Answered entries get three frames (ring, answer, after the door) and missed ones
            // only the first; picturesOfAnEntry counts on 3 and 1.
            if (n % 3 != 0) {
                now += 1000;
                recorder.CallAnswered();
                now += 4000;
                recorder.FrameShown(Frame(n + 1000));
                recorder.DoorOpened(n % 2, {}, 1, true);
                recorder.DoorResult(1, THistoryDoorResult::Sent);
                recorder.FrameShown(Frame(n + 2000));
            }
            now += 5000;
            recorder.CallClosed(false);
        }
        // The window reads the file itself, so all queued writes have to be on disk first.
        store->WaitForWrites();
    }

    void listNewestFirstPageByPage() {
        SetCurrentLanguage("en");
        THistoryWindow window(path, store.get());
        window.resize(900, 560);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        THistoryModel* model = window.Model();
        // The first load reads only one page, not all 250 rows.
        QCOMPARE(model->rowCount(), THistoryModel::PageSize);
        // The newest is n = 249, at T0 + 249 * 60000 = T0 + 14,940,000.
        QCOMPARE(model->RowAt(0)->Entry.StartedUtc, T0 + (Entries - 1) * 60000);
        for (int row = 1; row < model->rowCount(); ++row)
            QVERIFY(model->RowAt(row - 1)->Entry.StartedUtc > model->RowAt(row)->Entry.StartedUtc);
        // The newest, n = 249, was missed at the garage; the one before answered at the front gate.
        QCOMPARE(model->data(model->index(0, THistoryModel::ColumnOutcome), Qt::DisplayRole).toString(),
                 QString("Missed"));
        QCOMPARE(model->data(model->index(0, THistoryModel::ColumnDoor), Qt::DisplayRole).toString(),
                 QString("Garage"));
        QCOMPARE(model->data(model->index(1, THistoryModel::ColumnOutcome), Qt::DisplayRole).toString(),
                 QString("Answered here"));
        QCOMPARE(model->data(model->index(1, THistoryModel::ColumnDoor), Qt::DisplayRole).toString(),
                 QString("Front gate"));
        // Only the rows on screen had their thumbnails read.
        QTRY_VERIFY(model->ThumbnailsRead() > 0);
        // Far fewer than a page of reads shows that thumbnails are read for the drawn rows only.
        // QTRY above waits for them, since they arrive after the first paint.
        QVERIFY2(model->ThumbnailsRead() < 30, qPrintable(QString::number(model->ThumbnailsRead())));

        // Scrolling to the end reads the further pages.
        QTableView* list = window.ui->ListEntries;
        // Each scroll to the bottom lets the view ask for the next page, and processEvents lets
        // that happen. The cap of 10 stops the loop if fetching stalls.
        for (int i = 0; i < 10 && model->canFetchMore({}); ++i) {
            list->scrollToBottom();
            QApplication::processEvents();
        }
        QCOMPARE(model->rowCount(), Entries);
        // The oldest row, n = 0, started at T0 exactly.
        QCOMPARE(model->RowAt(Entries - 1)->Entry.StartedUtc, T0);

        // The missed filter.
        window.ui->CheckMissed->setChecked(true);
        // After the filter changes, the pages are drained directly rather than by scrolling.
        while (model->canFetchMore({}))
            model->fetchMore({});
        // (250 + 2) / 3 = 84 missed entries.
        QCOMPARE(model->rowCount(), (Entries + 2) / 3);
        for (int row = 0; row < model->rowCount(); ++row)
            QCOMPARE(model->RowAt(row)->Entry.Outcome, THistoryOutcome::Missed);
    }

    // What a screen reader and a German or dark desktop meet: the lists and the picture have names in the interface
    // language, dates are written as the interface language writes them (no English month names), "Missed" reads
    // on the list's own background in a light and a dark palette, and Escape closes the window.
    void readableInEveryLanguageAndPalette() {
        // German first: the accessible names and the time text must follow the interface language,
        // not the system locale.
        SetCurrentLanguage("de");
        THistoryWindow window(path, store.get());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(window.ui->ListEntries->accessibleName(), QString("Verlaufseinträge"));
        QCOMPARE(window.ui->ListPictures->accessibleName(), QString("Bilder des Eintrags"));
        QCOMPARE(window.ui->LabelPicture->accessibleName(), QString("Ausgewähltes Bild"));
        const QDateTime december(QDate(2026, 12, 13), QTime(18, 5, 7));
        // Two-digit year, day first, 24-hour time.
        QCOMPARE(THistoryModel::TimeText(december.toMSecsSinceEpoch()), QString("13.12.26 18:05:07"));
        SetCurrentLanguage("en");
        // The same instant in English: month first, still 24-hour.
        QCOMPARE(THistoryModel::TimeText(december.toMSecsSinceEpoch()), QString("12/13/26 18:05:07"));

        // Only Base and Text are set; the alarm colour must be derived from these two alone.
        QPalette light, dark;
        light.setColor(QPalette::Base, Qt::white);
        light.setColor(QPalette::Text, Qt::black);
        dark.setColor(QPalette::Base, QColor(0x3d, 0x3d, 0x3d));
        dark.setColor(QPalette::Text, Qt::white);
        for (const QPalette& palette : {light, dark}) {
            const QColor red = THistoryModel::AlarmColour(palette);
            const double contrast = ContrastRatio(red, palette.color(QPalette::Base));
            // 4.5:1 is the contrast threshold for normal-size text. The light and the dark base
            // must each reach it.
            QVERIFY2(contrast >= 4.5,
                     qPrintable(
                         QString("%1 on %2: %3").arg(red.name(), palette.color(QPalette::Base).name()).arg(contrast)));
            // Still reads as red, not just any colour with enough contrast.
            QVERIFY(red.red() > red.green());
        }
        // Row 0 is n = 249, a missed ring, so its foreground comes from the application palette's
        // alarm colour.
        const QModelIndex missed = window.Model()->index(0, THistoryModel::ColumnOutcome);
        QCOMPARE(window.Model()->data(missed, Qt::ForegroundRole).value<QColor>(),
                 THistoryModel::AlarmColour(QApplication::palette()));

        // The key click reaches the window only once it is active; Escape must hide it.
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QTest::keyClick(&window, Qt::Key_Escape);
        QVERIFY(!window.isVisible());
    }

    // A click shows the entry's pictures, the first one large.
    void picturesOfAnEntry() {
        // The language is still English from the end of the previous slot.
        THistoryWindow window(path, store.get());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Row 1 is n = 248, answered, so it has three pictures, and the first fills the large
        // label.
        window.ui->ListEntries->selectRow(1);
        QCOMPARE(window.ui->ListPictures->count(), 3);
        QVERIFY(!window.ui->LabelPicture->pixmap().isNull());
        // The third picture, taken after the door was opened, carries the door caption.
        window.ui->ListPictures->setCurrentRow(2);
        QVERIFY(window.ui->LabelCaption->text().startsWith("Door 1 opened"));
        // A missed ring has the ring's first picture only: the next ring's frames are not its later picture.
        window.ui->ListEntries->selectRow(3);
        // Row 3 is n = 246, and 246 % 3 == 0, so it is missed.
        QCOMPARE(window.Model()->RowAt(3)->Entry.Outcome, THistoryOutcome::Missed);
        QCOMPARE(window.ui->ListPictures->count(), 1);
        QCOMPARE(window.Model()->RowAt(3)->Entry.MissingPictures, 1);
    }

    void exportWithPictures() {
        THistoryWindow window(path, store.get());
        QString told;
        // Tell is replaced so the export's message is captured instead of shown.
        window.Tell = [&](const QString& text, bool) { told = text; };
        window.show();
        // With the missed filter on, the export holds only the 84 missed entries.
        window.ui->CheckMissed->setChecked(true);
        const QString csvPath = test_sandbox::root() + "/export/missed.csv";
        QDir().mkpath(test_sandbox::root() + "/export");
        QVERIFY(window.ExportTo(csvPath));
        QVERIFY(told.contains("missed.csv"));

        QFile csv(csvPath);
        QVERIFY(csv.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(csv.readAll()).split("\r\n", Qt::SkipEmptyParts);
        // One header line plus one line per missed entry.
        QCOMPARE(lines.size(), 1 + (Entries + 2) / 3);
        QVERIFY(lines[0].startsWith("started,door index,door phone,caller,outcome"));
        // The newest missed ring is n = 249, at door phone 2.
        const QStringList fields = lines[1].split(',');
        // n = 249 rang at door index 1, and the export writes it as 2.
        QCOMPARE(fields[1], QString("2"));
        QCOMPARE(fields[2], QString("Garage"));
        QCOMPARE(fields[4], QString("missed"));
        // The picture path, the last field, is relative to the CSV's folder.
        const QString picture = fields.last();
        QVERIFY(picture.startsWith("missed_pictures/"));
        QFile jpeg(test_sandbox::root() + "/export/" + picture);
        QVERIFY(jpeg.open(QIODevice::ReadOnly));
        // The exported JPEG is byte for byte the ring's first frame.
        QCOMPARE(jpeg.readAll(), Frame(249));
        // One picture file per missed entry: 84.
        QCOMPARE(QDir(test_sandbox::root() + "/export/missed_pictures").entryList(QDir::Files).size(),
                 (Entries + 2) / 3);
    }

    // A door opening that did not open its door says so and why, in the list and in the CSV, instead of
    // "door opened"; one whose code was sent reads as before.
    void failedDoorOpeningSaysWhy() {
        const QString file = test_sandbox::dataDir() + "/doors.sqlite";
        // A file of its own, removed first so a rerun starts empty.
        QFile::remove(file);
        const QString csvPath = test_sandbox::root() + "/export/doors.csv";
        QDir().mkpath(test_sandbox::root() + "/export");
        {
            // Written through a connection of its own: the store of this test keeps the writer's name.
            THistoryDatabase db("doors-writer");
            QVERIFY(db.Open(file, nullptr, nullptr));
            using R = THistoryDoorResult;
            // A door opening without a ring whose code was sent. Its door's third field is false,
            // and in the CSV it reads " no call".
            THistoryEntry opened{0,  THistoryKind::DoorOpening, T0, -1, {}, {}, THistoryOutcome::None, 0,
                                 T0, {{1, T0, false, R::Sent}}, 0};
            THistoryEntry busy = opened;
            // Spaced a minute apart, so newest first reads ring (T0 + 120000), busy (T0 + 60000),
            // opened (T0).
            busy.StartedUtc = busy.EndedUtc = T0 + 60000;
            busy.Doors = {{2, T0 + 60000, false, R::Busy}};
            // The ring's door has true in that field and reads " in call failed: call ended" in
            // the CSV.
            THistoryEntry ring{0,
                               THistoryKind::Ring,
                               T0 + 120000,
                               -1,
                               {},
                               "100@127.0.0.1",
                               THistoryOutcome::AnsweredHere,
                               T0 + 121000,
                               T0 + 130000,
                               {{3, T0 + 125000, true, R::CallEnded}},
                               0};
            // Each insert only has to give a positive result; the checks do not depend on the
            // keys.
            for (const THistoryEntry& entry : {opened, busy, ring})
                QVERIFY(db.InsertEntry(entry) > 0);
        }
        // A model with no window, reading the file straight away; Reload loads the first page.
        THistoryModel model(file);
        model.Reload();
        QCOMPARE(model.rowCount(), 3);
        const auto text = [&](int row, int column) {
            return model.data(model.index(row, column), Qt::DisplayRole).toString();
        };
        // Newest first: the ring, the busy door phone, the door opened.
        QVERIFY(text(0, THistoryModel::ColumnDoors)
                    .endsWith(", " + Lexicon(history_text::DoorFailedText).arg(Lexicon(78)) + ")"));
        // For a door opening that failed, the outcome itself becomes the failure text.
        QCOMPARE(text(1, THistoryModel::ColumnOutcome), Lexicon(history_text::DoorFailedText).arg(Lexicon(21)));
        QVERIFY(text(1, THistoryModel::ColumnDoors).contains(Lexicon(21)));
        // A door whose code was sent keeps the plain outcome text, and its single door has no
        // comma.
        QCOMPARE(text(2, THistoryModel::ColumnOutcome),
                 Lexicon(history_text::OutcomeFirst + int(THistoryOutcome::None)));
        QVERIFY(!text(2, THistoryModel::ColumnDoors).contains(","));

        // The callback answers true to every call. All three entries come out with the header: 4
        // lines.
        const THistoryExportResult result = ExportHistory(file, false, csvPath, [](int, int) { return true; });
        QVERIFY2(result.Ok, qPrintable(result.Error));
        QFile csv(csvPath);
        QVERIFY(csv.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(csv.readAll()).split("\r\n", Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 4);
        QVERIFY2(lines[1].contains(",answered,") && lines[1].contains(" in call failed: call ended"),
                 qPrintable(lines[1]));
        QVERIFY2(lines[2].contains(",failed: busy,") && lines[2].endsWith(" no call failed: busy,0,"),
                 qPrintable(lines[2]));
        QVERIFY2(lines[3].contains(",door opened,") && lines[3].endsWith(" no call,0,"), qPrintable(lines[3]));
    }

    // An export that cannot even begin says why: the window shows the reason, never nothing.
    void exportWithoutHistoryFileSaysWhy() {
        // A history file that does not exist has to give Ok false and a reason that is not blank.
        const THistoryExportResult result =
            ExportHistory(test_sandbox::root() + "/no-such-history.sqlite", false, test_sandbox::root() + "/x.csv",
                          [](int, int) { return true; });
        QVERIFY(!result.Ok);
        QVERIFY(!result.Error.trimmed().isEmpty());
    }

    void csvQuoting_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("field");
        // Text needing no quoting passes through unchanged.
        QTest::newRow("plain") << "Front gate"
                               << "Front gate";
        // A comma, a quote or a line break wraps the field in quotes, and inner quotes are
        // doubled: "big" becomes ""big"".
        QTest::newRow("comma") << "Gate, north"
                               << "\"Gate, north\"";
        QTest::newRow("quote") << "The \"big\" gate"
                               << "\"The \"\"big\"\" gate\"";
        QTest::newRow("line break") << "a\nb"
                                    << "\"a\nb\"";
        // A leading = gets an apostrophe so spreadsheets do not run it as a formula. This one also
        // has quotes and commas, so it is both prefixed and quoted.
        QTest::newRow("formula") << "=HYPERLINK(\"http://x\",\"Open\")"
                                 << "\"'=HYPERLINK(\"\"http://x\"\",\"\"Open\"\")\"";
        // +, -, @ and a leading tab are prefixed the same way, but need no quotes.
        QTest::newRow("plus") << "+1 555"
                              << "'+1 555";
        QTest::newRow("minus") << "-2+3"
                               << "'-2+3";
        QTest::newRow("at") << "@SUM(A1)"
                            << "'@SUM(A1)";
        QTest::newRow("tab") << "\t=1"
                             << "'\t=1";
    }
    void csvQuoting() {
        QFETCH(QString, text);
        QFETCH(QString, field);
        QCOMPARE(CsvField(text), field);
    }

    void screenshots() {
        THistoryWindow window(path, store.get());
        window.resize(900, 560);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.ui->ListEntries->selectRow(1);
        // One level above the sandbox root; each file's path is printed with qInfo.
        const QString folder = test_sandbox::root() + "/../screenshots";
        QDir().mkpath(folder);
        for (const char* code : {"cs", "en"}) {
            SetCurrentLanguage(code);
            // The widgets are retranslated and the model reloaded, so that both the labels and the
            // row texts change language. Row 1 is selected again after the reload.
            TranslateWindow(&window);
            window.Model()->Reload();
            window.ui->ListEntries->selectRow(1);
            QApplication::processEvents();
            const QString file = QDir(folder).absoluteFilePath(QString("history-window-%1.png").arg(code));
            QVERIFY(window.grab().save(file));
            qInfo("screenshot: %s", qPrintable(file));
        }
        // English was the last language in the loop, so the button must read in English.
        QCOMPARE(window.ui->BtnDelete->text(), QString("Delete history"));
    }

    // The question itself: "no" is its default and its Escape, so only a deliberate "yes" deletes.
    void deleteQuestionDefaultsToNo_data() {
        // Zero means the test clicks a button instead of pressing a key.
        QTest::addColumn<int>("key"); // 0: the answer is clicked
        QTest::addColumn<bool>("yes");
        QTest::newRow("no") << 0 << false;
        // Return presses the default button, so it must answer no.
        QTest::newRow("Enter") << int(Qt::Key_Return) << false;
        QTest::newRow("Escape") << int(Qt::Key_Escape) << false;
        QTest::newRow("yes") << 0 << true;
    }
    void deleteQuestionDefaultsToNo() {
        QFETCH(int, key);
        QFETCH(bool, yes);
        SetCurrentLanguage("en");
        THistoryWindow window(path, store.get());
        window.show();
        QString text, defaultButton;
        // Runs once Confirm's modal event loop is under way; QTRY waits until the box is the
        // active modal widget before answering it.
        QTimer::singleShot(0, [&] {
            QTRY_VERIFY(qobject_cast<QMessageBox*>(QApplication::activeModalWidget()));
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            text = box->text();
            defaultButton = box->defaultButton() ? box->defaultButton()->text() : QString();
            if (key)
                QTest::keyClick(box, Qt::Key(key));
            else
                box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
        });
        // Confirm is the real question here and blocks until the box is answered; only the "yes"
        // click gives true.
        QCOMPARE(window.Confirm(Lexicon(history_text::DeleteQuestion)), yes);
        QCOMPARE(text, QString("Delete the whole visitor history?"));
        // The button text includes its mnemonic ampersand.
        QCOMPARE(defaultButton, QString("&No"));
    }

    // Deleting asks first; "no" keeps everything.
    void deleteHistory() {
        THistoryWindow window(path, store.get());
        window.show();
        bool answer = false;
        // Replaced by a stub so no dialog opens; answer chooses the reply.
        window.Confirm = [&](const QString&) { return answer; };
        window.DeleteHistory();
        // Deletion goes through the store's writes, so the test waits before reloading.
        store->WaitForWrites();
        window.Model()->Reload();
        QVERIFY(window.Model()->rowCount() > 0);
        answer = true;
        window.DeleteHistory();
        store->WaitForWrites();
        window.Model()->Reload();
        QCOMPARE(window.Model()->rowCount(), 0);
        // The store's missed count falls to zero along with the rows.
        QCOMPARE(store->MissedCount(), 0);
    }
};

// Unlike the storage test, this needs a full application because it shows widgets.
QTEST_MAIN(TestHistoryWindow)
#include "test_history_window.moc"

// Call events, door openings and camera frames become the right history entries in the database.
#include "history/history_recorder.h"
#include "history/history_store.h"
#include "tests/common/test_sandbox.h"
#include "tests/history/history_fixture.h"

#include <QSignalSpy>
#include <QTest>

using namespace history_fixture;

namespace {
// A fixed clock start, so every expected time is an offset from it: entries() sets the recorder's
// clock to T0 plus each step's offset, so an answer at 2000 is stored as 1'800'000'002'000.
constexpr qint64 T0 = 1'800'000'000'000; // a fixed UTC start

// One step of a scenario: at `at` ms after T0, `event` happens.
struct Step {
    // Offset in milliseconds from T0 at which the event runs; steps run in list order, and two may
    // share an offset, as the last row does at 3500.
    qint64 at;
    std::function<void(THistoryRecorder&)> event;
};

// The one stored entry a scenario should leave; times are offsets from T0, and -1 means entries()
// expects the stored value to be 0.
struct Expected {
    THistoryKind kind;
    THistoryOutcome outcome;
    qint64 answeredAt;                // -1: not answered
    qint64 endedAt;                   // -1: not ended
    QList<THistoryDoorOpening> doors; // OpenedUtc relative to T0
    // Picture kinds in the order the database lists the entry's pictures; entries() compares the
    // order too.
    QList<THistoryPictureKind> pictures;
    // Compared as is with the entry's MissingPictures.
    int missing;
};

} // namespace
// QTest columns and QFETCH carry data in a QVariant, which needs the type registered; the macro
// has to stand outside any namespace, hence the break in the anonymous one.
Q_DECLARE_METATYPE(Expected)
namespace {

// The ring most scenarios start with: door 0, "Front door", with false as the last argument.
void Ring(THistoryRecorder& r) {
    r.RingStarted(0, "Front door", "250@127.0.0.2", false);
}
} // namespace

// Each test writes its own file under the sandbox; Path() names it after the data tag, so each row
// of entries() starts from its own file.
class TestHistoryRecording : public QObject {
    Q_OBJECT
    QString Path() { return test_sandbox::dataDir() + QString("/%1.sqlite").arg(QTest::currentDataTag()); }

private slots:
    // Starts from a fresh sandbox, so the fixed file names of the later tests hold no rows from a
    // previous run.
    void initTestCase() { test_sandbox::reset(); }

    // Each row feeds its steps to one recorder and expects exactly one entry; in the first row the
    // four frames yield three pictures, because the one at 2500 adds nothing while those at 3200
    // and 5100 add RingLater and DoorOpened.
    void entries_data() {
        QTest::addColumn<QList<Step>>("steps");
        QTest::addColumn<Expected>("expected");
        // Three frames with different bytes; entries() checks that each stored JPEG equals one of
        // them and that the first equals a.
        const QByteArray a = Frame(1), b = Frame(2), c = Frame(3);
        // The inner lambda copies the frame bytes, so the step still holds them after entries_data
        // returns.
        auto frame = [](const QByteArray& f) { return [f](THistoryRecorder& r) { r.FrameShown(f); }; };

        QTest::newRow("answered, door opened")
            << QList<Step>{{0, Ring},
                           {100, frame(a)},
                           {2000, [](THistoryRecorder& r) { r.CallAnswered(); }},
                           {2500, frame(b)}, // not yet 3 s: no picture
                           {3200, frame(b)},
                           {5000, [](THistoryRecorder& r) { r.DoorOpened(0, "Front door", 2, true); }},
                           {5100, frame(c)},
                           {5600, [](THistoryRecorder& r) { r.DoorResult(2, THistoryDoorResult::Sent); }},
                           {9000, [](THistoryRecorder& r) { r.CallClosed(true); }}}
            << Expected{
                   THistoryKind::Ring,
                   THistoryOutcome::AnsweredHere,
                   2000,
                   9000,
                   {{2, 5000, true}},
                   {THistoryPictureKind::RingStart, THistoryPictureKind::RingLater, THistoryPictureKind::DoorOpened},
                   0};
        // Frames at 300 and 4000 give a start picture and a later one; with no answer, AnsweredUtc
        // must stay 0.
        QTest::newRow("missed") << QList<Step>{{0, Ring},
                                               {300, frame(a)},
                                               {4000, frame(b)},
                                               {20000, [](THistoryRecorder& r) { r.CallClosed(false); }}}
                                << Expected{THistoryKind::Ring,
                                            THistoryOutcome::Missed,
                                            -1,
                                            20000,
                                            {},
                                            {THistoryPictureKind::RingStart, THistoryPictureKind::RingLater},
                                            0};
        // Closed within 1.5 s and never answered, so Declined; the Tick at 30000 comes after the
        // end and leaves EndedUtc at 1500, with one missing picture expected.
        QTest::newRow("declined, short, no camera")
            << QList<Step>{{0, Ring},
                           {1500, [](THistoryRecorder& r) { r.CallClosed(true); }},
                           {30000, [](THistoryRecorder& r) { r.Tick(); }}}
            << Expected{THistoryKind::Ring, THistoryOutcome::Declined, -1, 1500, {}, {}, 1};
        // No frame arrives here either, but the Tick comes while the ring is still open, and two
        // missing pictures are expected against one in the row above.
        QTest::newRow("no frame at all") << QList<Step>{{0, Ring},
                                                        {20000, [](THistoryRecorder& r) { r.Tick(); }},
                                                        {25000, [](THistoryRecorder& r) { r.CallClosed(false); }}}
                                         << Expected{THistoryKind::Ring, THistoryOutcome::Missed, -1, 25000, {}, {}, 2};
        // Answered elsewhere is both the answer and the end, so both times are 1000.
        QTest::newRow("answered elsewhere")
            << QList<Step>{{0, Ring}, {100, frame(a)}, {1000, [](THistoryRecorder& r) { r.AnsweredElsewhere(); }}}
            << Expected{THistoryKind::Ring,
                        THistoryOutcome::AnsweredElsewhere,
                        1000,
                        1000,
                        {},
                        {THistoryPictureKind::RingStart},
                        0};
        // Door -1 with an empty name: a frame does arrive, but no picture is expected and nothing
        // is counted as missing.
        QTest::newRow("unknown caller")
            << QList<Step>{{0, [](THistoryRecorder& r) { r.RingStarted(-1, {}, "999@127.0.0.9", false); }},
                           {100, frame(a)},
                           {2000, [](THistoryRecorder& r) { r.CallClosed(false); }}}
            << Expected{THistoryKind::Ring, THistoryOutcome::Missed, -1, 2000, {}, {}, 0};
        // A negative door passes an empty name, as for an opening with no door phone selected.
        const auto opened = [](int door, int relay, bool inCall) {
            return [=](THistoryRecorder& r) { r.DoorOpened(door, door < 0 ? QString() : "Front door", relay, inCall); };
        };
        const auto result = [](int relay, THistoryDoorResult result) {
            return [=](THistoryRecorder& r) { r.DoorResult(relay, result); };
        };
        using R = THistoryDoorResult;
        // An opening is an entry of its own, started at the opening; since endedAt is 0 and not
        // -1, EndedUtc must equal T0.
        QTest::newRow("door opened while idle")
            << QList<Step>{{0, opened(0, 1, false)}, {400, frame(a)}, {1500, result(1, R::Sent)}}
            << Expected{THistoryKind::DoorOpening,
                        THistoryOutcome::None,
                        -1,
                        0,
                        {{1, 0, false}},
                        {THistoryPictureKind::DoorOpened},
                        0};
        // The door phone did not take the call: the entry says the door stayed shut, not "door opened".
        QTest::newRow("door opening while idle, door phone busy")
            << QList<Step>{{0, opened(0, 1, false)}, {400, frame(a)}, {600, result(1, R::Busy)}}
            << Expected{THistoryKind::DoorOpening,
                        THistoryOutcome::None,
                        -1,
                        0,
                        {{1, 0, false, R::Busy}},
                        {THistoryPictureKind::DoorOpened},
                        0};
        // No door phone selected, so no picture is due: the entry still waits for its result.
        QTest::newRow("door opening with no picture, not answered")
            << QList<Step>{{0, opened(-1, 3, false)}, {9000, result(3, R::NoAnswer)}}
            << Expected{THistoryKind::DoorOpening, THistoryOutcome::None, -1, 0, {{3, 0, false, R::NoAnswer}}, {}, 0};
        // No result ever comes, so the stored opening must still read Pending after the writes
        // finish.
        QTest::newRow("program ended before the result")
            << QList<Step>{{0, opened(-1, 2, false)}}
            << Expected{THistoryKind::DoorOpening, THistoryOutcome::None, -1, 0, {{2, 0, false, R::Pending}}, {}, 0};
        // The ring's call ended before the code went out; the result comes after the end of the call.
        QTest::newRow("in a ring, the call over before the code")
            << QList<Step>{{0, Ring},
                           {100, frame(a)},
                           {1000, [](THistoryRecorder& r) { r.CallAnswered(); }},
                           {3000, opened(0, 4, true)},
                           {3100, frame(b)},
                           {3500, [](THistoryRecorder& r) { r.CallClosed(false); }},
                           {3500, result(4, R::CallEnded)}}
            << Expected{
                   THistoryKind::Ring,
                   THistoryOutcome::AnsweredHere,
                   1000,
                   3500,
                   {{4, 3000, true, R::CallEnded}},
                   {THistoryPictureKind::RingStart, THistoryPictureKind::RingLater, THistoryPictureKind::DoorOpened},
                   0};
    }

    // Runs one row: a fresh file, a clock that the test controls, the steps in order, then a
    // single entry read back through a separate connection.
    void entries() {
        QFETCH(QList<Step>, steps);
        QFETCH(Expected, expected);
        // Without this, a rerun would add a second entry to the same file and the row count check
        // would fail.
        QFile::remove(Path());
        THistoryStore store(Path(), {});
        store.Start();
        THistoryRecorder recorder(&store);
        qint64 now = T0;
        // Every time the recorder reads comes from `now`, which the loop sets before each event.
        recorder.Now = [&now] { return now; };
        for (const Step& step : steps) {
            now = T0 + step.at;
            step.event(recorder);
        }
        // Peek opens its own connection, so the store's writes must be finished before the file is
        // read.
        store.WaitForWrites();

        Peek peek(Path());
        const QList<THistoryRow> rows = peek.Rows();
        QCOMPARE(rows.size(), 1);
        const THistoryEntry& e = rows[0].Entry;
        QCOMPARE(e.Kind, expected.kind);
        QCOMPARE(e.Outcome, expected.outcome);
        QCOMPARE(e.StartedUtc, T0);
        // Maps -1 to 0 and any other offset to T0 plus it, e.g. 9000 to T0 + 9000.
        QCOMPARE(e.AnsweredUtc, expected.answeredAt < 0 ? 0 : T0 + expected.answeredAt);
        QCOMPARE(e.EndedUtc, expected.endedAt < 0 ? 0 : T0 + expected.endedAt);
        // Expected openings hold times relative to T0; they are shifted before comparing, so {2,
        // 5000, true} becomes OpenedUtc T0 + 5000.
        QList<THistoryDoorOpening> doors = expected.doors;
        for (THistoryDoorOpening& door : doors)
            door.OpenedUtc += T0;
        QCOMPARE(e.Doors, doors);
        QCOMPARE(e.MissingPictures, expected.missing);

        // The entry's pictures in stored order, each checked for its original JPEG and a thumbnail
        // that decodes.
        const QList<THistoryPictureInfo> pictures = peek.Db.Pictures(rows[0].Id);
        QList<THistoryPictureKind> kinds;
        for (const THistoryPictureInfo& picture : pictures) {
            kinds << picture.Kind;
            // Stored as the camera sent it, with a thumbnail beside.
            const QByteArray jpeg = peek.Db.PictureJpeg(picture.Id);
            QVERIFY(jpeg == Frame(1) || jpeg == Frame(2) || jpeg == Frame(3));
            QVERIFY(!QImage::fromData(peek.Db.Thumbnail(picture.Id)).isNull());
        }
        QCOMPARE(kinds, expected.pictures);
        // The first picture stored must come from the first frame, a.
        if (!pictures.isEmpty())
            QCOMPARE(peek.Db.PictureJpeg(pictures[0].Id), Frame(1));
    }

    // Each opening's result rides in the doors text; a program from before results were kept reads only the
    // openings whose code was sent (three fields), and a result this program does not know counts as pending.
    void doorResultsInTheDoorsText() {
        using R = THistoryDoorResult;
        // One opening for each result value, with both in-call and not, so the text covers every
        // spelling.
        const QList<THistoryDoorOpening> doors{
            {1, 100, true, R::Sent},          {2, 200, false, R::Pending},      {3, 300, true, R::Busy},
            {4, 400, false, R::NoAnswer},     {1, 500, true, R::CallEnded},     {2, 600, false, R::NotConfirmed},
            {1, 700, false, R::LoginRefused}, {2, 800, true, R::NotFound},      {3, 900, false, R::HttpError},
            {4, 1000, false, R::TimedOut},    {1, 1100, false, R::Unreachable}, {2, 1200, false, R::Certificate}};
        // Each opening becomes relay,time,in or out; Sent adds nothing more, and any other result
        // adds a fourth field.
        const QString text = DoorsText(doors);
        QCOMPARE(text, QString("1,100,in;2,200,out,pending;3,300,in,busy;4,400,out,no-answer;1,500,in,call-ended;"
                               "2,600,out,not-confirmed;1,700,out,login-refused;2,800,in,not-found;"
                               "3,900,out,http-error;4,1000,out,timed-out;1,1100,out,unreachable;"
                               "2,1200,out,certificate"));
        QCOMPARE(ParseDoorsText(text), doors);
        // Three fields, as an older program wrote them, parse as Sent.
        QCOMPARE(ParseDoorsText("1,100,in;2,200,out"),
                 (QList<THistoryDoorOpening>{{1, 100, true, R::Sent}, {2, 200, false, R::Sent}}));
        // An unknown fourth field parses as Pending and does not fail the parse.
        QCOMPARE(ParseDoorsText("1,100,in,opened-somehow"), (QList<THistoryDoorOpening>{{1, 100, true, R::Pending}}));
        // Busy, NotConfirmed, TimedOut and Certificate count as failures; Sent and Pending do not.
        QVERIFY(DoorFailed(R::Busy) && DoorFailed(R::NotConfirmed) && !DoorFailed(R::Sent) && !DoorFailed(R::Pending));
        QVERIFY(DoorFailed(R::TimedOut) && DoorFailed(R::Certificate));
    }

    // A ring during a connected call is busy; the call under way keeps its own entry.
    void ringWhileInCall() {
        // A second ring with true as the last argument arrives while the first is answered; it
        // becomes a Busy entry of its own and never becomes the current ring.
        const QString path = test_sandbox::dataDir() + "/busy.sqlite";
        THistoryStore store(path, {});
        store.Start();
        THistoryRecorder recorder(&store);
        Ring(recorder);
        recorder.CallAnswered();
        recorder.RingStarted(1, "Back door", "251@127.0.0.3", true);
        QVERIFY(recorder.CurrentRing());
        QCOMPARE(recorder.CurrentRing()->DoorName, QString("Front door"));
        // Closes the call under way, so both entries are on disk after the writes.
        recorder.CallClosed(false);
        store.WaitForWrites();
        const QList<THistoryRow> rows = Peek(path).Rows();
        QCOMPARE(rows.size(), 2);
        QMap<QString, THistoryOutcome> outcomes;
        for (const THistoryRow& row : rows)
            outcomes[row.Entry.DoorName] = row.Entry.Outcome;
        QCOMPARE(outcomes["Back door"], THistoryOutcome::Busy);
        QCOMPARE(outcomes["Front door"], THistoryOutcome::AnsweredHere);
    }

    // A ring beside an answered call (the engine numbers its calls, so each reports its own end): each ring keeps
    // its own entry, the door opened in the first call is the first ring's.
    void ringAlongsideAnAnsweredCall() {
        // Rings started with the extra true return an id; the answer, the door opening and each
        // close are then tied to one ring through it.
        const QString path = test_sandbox::dataDir() + "/alongside.sqlite";
        THistoryStore store(path, {});
        store.Start();
        THistoryRecorder recorder(&store);
        const qint64 front = recorder.RingStarted(0, "Front door", "250@127.0.0.2", false, true);
        recorder.CallAnswered(front);
        const qint64 back = recorder.RingStarted(1, "Back door", "251@127.0.0.3", false, true);
        recorder.DoorOpened(0, "Front door", 1, front);
        recorder.DoorResult(1, THistoryDoorResult::Sent);
        recorder.CallClosed(front, true);
        // Closing the back ring with false and no answer before it makes it Missed, with no
        // openings of its own.
        recorder.CallClosed(back, false);
        store.WaitForWrites();
        QMap<QString, THistoryEntry> entries;
        for (const THistoryRow& row : Peek(path).Rows())
            entries[row.Entry.DoorName] = row.Entry;
        QCOMPARE(entries.size(), 2);
        QCOMPARE(entries["Front door"].Outcome, THistoryOutcome::AnsweredHere);
        QCOMPARE(entries["Front door"].Doors.size(), 1);
        QCOMPARE(entries["Front door"].Doors.first().Result, THistoryDoorResult::Sent);
        QCOMPARE(entries["Back door"].Outcome, THistoryOutcome::Missed);
        QVERIFY(entries["Back door"].Doors.isEmpty());
    }

    // A call that was answered, then lost without an end (the SIP engine died), is still answered when the
    // next visitor rings.
    void answeredCallStaysAnsweredAtTheNextRing() {
        // The back ring arrives while the front call is answered and has no end; one close then
        // ends the back ring as Missed, and the front keeps AnsweredHere.
        const QString path = test_sandbox::dataDir() + "/lost.sqlite";
        THistoryStore store(path, {});
        store.Start();
        THistoryRecorder recorder(&store);
        Ring(recorder);
        recorder.CallAnswered();
        recorder.RingStarted(1, "Back door", "251@127.0.0.3", false);
        recorder.CallClosed(false);
        store.WaitForWrites();
        QMap<QString, THistoryOutcome> outcomes;
        for (const THistoryRow& row : Peek(path).Rows())
            outcomes[row.Entry.DoorName] = row.Entry.Outcome;
        QCOMPARE(outcomes["Front door"], THistoryOutcome::AnsweredHere);
        QCOMPARE(outcomes["Back door"], THistoryOutcome::Missed);
    }

    // The missed count is kept across starts until the history is looked at.
    void missedCount() {
        // The inner scope destroys the first store, so the second one reads the count back from
        // the file.
        const QString path = test_sandbox::dataDir() + "/missed count.sqlite";
        {
            THistoryStore store(path, {});
            QSignalSpy counts(&store, &THistoryStore::MissedCountChanged);
            store.Start();
            THistoryRecorder recorder(&store);
            // First and third rings are closed unanswered, so two missed; the answered second one
            // is not counted.
            for (bool answer : {false, true, false}) {
                Ring(recorder);
                if (answer)
                    recorder.CallAnswered();
                recorder.CallClosed(false);
            }
            store.WaitForWrites();
            QCOMPARE(store.MissedCount(), 2);
            // The last MissedCountChanged signal must carry the final count.
            QCOMPARE(counts.last().at(0).toInt(), 2);
        }
        THistoryStore again(path, {});
        again.Start();
        again.WaitForWrites();
        QCOMPARE(again.MissedCount(), 2);
        // MarkSeen drops the count at once, and the writes that follow keep it at 0.
        again.MarkSeen();
        QCOMPARE(again.MissedCount(), 0);
        again.WaitForWrites();
        QCOMPARE(again.MissedCount(), 0);
        // Missed after it was seen count again.
        THistoryRecorder recorder(&again);
        // A missed ring after MarkSeen counts again, from 0 to 1.
        Ring(recorder);
        recorder.CallClosed(false);
        again.WaitForWrites();
        QCOMPARE(again.MissedCount(), 1);
    }

    // The file is owner-only and in WAL mode; "delete history" empties it.
    void fileAndDeleteAll() {
        const QString path = test_sandbox::dataDir() + "/file.sqlite";
        THistoryStore store(path, {});
        store.Start();
        THistoryRecorder recorder(&store);
        Ring(recorder);
        recorder.FrameShown(Frame(5));
        recorder.CallClosed(false);
        store.WaitForWrites();
        // No group or other bit may be set on the file.
        QCOMPARE(QFile::permissions(path) &
                     (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
                 QFile::Permissions());
        Peek peek(path);
        {
            QSqlQuery mode(peek.Db.Db());
            QVERIFY(mode.exec("PRAGMA journal_mode") && mode.next());
            QCOMPARE(mode.value(0).toString(), QString("wal"));
        }
        QCOMPARE(peek.Rows().size(), 1);

        // The spy is connected before DeleteAll, so it records the Changed that the deletion
        // emits.
        QSignalSpy changed(&store, &THistoryStore::Changed);
        store.DeleteAll();
        store.WaitForWrites();
        QVERIFY(!changed.isEmpty());
        QCOMPARE(peek.Rows().size(), 0);
        QCOMPARE(store.MissedCount(), 0);
        // The pictures of entry id 1 are gone along with the entries.
        QCOMPARE(peek.Db.Pictures(1).size(), 0);
    }
};

// The guiless main gives a QCoreApplication, so Frame draws no text and its bytes depend only on
// the shade and size.
QTEST_GUILESS_MAIN(TestHistoryRecording)
#include "test_history_recording.moc"

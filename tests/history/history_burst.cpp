// Writes history entries with pictures as fast as it can and prints "saved N" once entry N is on disk,
// until it is killed. The kill test ends it with SIGKILL in the middle of a burst.
#include "history/history_recorder.h"
#include "history/history_store.h"
#include "tests/history/history_fixture.h"

#include <QCoreApplication>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 2;
    THistoryStore store(QString::fromLocal8Bit(argv[1]), {});
    store.Start();
    THistoryRecorder recorder(&store);
    const QByteArray frame = history_fixture::Frame(7, {640, 480});
    for (int n = 1;; ++n) {
        recorder.RingStarted(0, "Front door", "250@127.0.0.2", false);
        recorder.FrameShown(frame);
        recorder.CallClosed(false);
        store.WaitForWrites();
        std::printf("saved %d\n", n);
        std::fflush(stdout);
    }
}

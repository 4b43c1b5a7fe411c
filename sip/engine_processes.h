#pragma once
// Engine processes left over from an earlier run (a crash of the program, say) hold the SIP port and
// would answer calls in its place, so they are ended before a new engine starts. Only processes of the
// current user whose executable is this program's own engine binary count: another program of the same
// name, or another user's engine, is never touched.
#include <QList>
#include <QString>

// The ids of the current user's processes that run the executable at `enginePath`.
QList<qint64> EngineProcesses(const QString& enginePath);

// True when any such process runs.
bool IsProcessRunning(const QString& enginePath);

// Ends every such process (SIGKILL) and waits briefly until they are gone. True when none is left.
bool KillProcess(const QString& enginePath);

// True when the process `pid` is stopped (SIGSTOP, job control): it answers nothing until it is continued.
bool IsProcessStopped(qint64 pid);

#pragma once

#include <QThread>
#include <QThreadPool>

// Thread pools of the program's own, beside Qt's global one, for work that may hold its
// thread a long time (an answer's reader, a text recognition, a keyring or disk call).
// The pools live until the program ends: destroying one would wait for work that may
// hang. Work still running when the application object goes would meet a torn-down
// Qt, so the program drains them first, for a bounded time.
namespace BackgroundThreads {

// A new pool that lives until the program ends.
QThreadPool& make(int maximumThreads, QThread::Priority priority = QThread::InheritPriority);

// Waits up to `milliseconds` in all for the work of every pool made by make() to end.
// True when all of it ended.
bool drain(int milliseconds);

} // namespace BackgroundThreads

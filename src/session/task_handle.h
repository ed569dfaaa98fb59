#pragma once

#include "connections/cancellation_token.h"

#include <utility>

#include <qcoro/qcorotask.h>

// A task the session started and may stop again: the automatic-answer wait, the answer
// task. A QCoro task cannot be stopped from outside, so the task is handed the token at
// its start and checks it after every co_await; cancelling the handle cancels that
// token, and the task ends itself at its next check. The coroutine frame lives on its
// own until it finishes, whether or not the handle still exists.
//
//     CancellationToken token;
//     pending.emplace(token, waitForPause(text, token));
class TaskHandle
{
public:
    TaskHandle(CancellationToken token, QCoro::Task<void> task)
        : m_token(std::move(token))
        , m_task(std::move(task))
    {
    }

    void cancel() const { m_token.cancel(); }
    bool isCancelled() const { return m_token.isCancelled(); }
    const CancellationToken& token() const { return m_token; }
    // The coroutine has run to its end.
    bool isDone() const { return m_task.isReady(); }

private:
    CancellationToken m_token;
    QCoro::Task<void> m_task;
};

#include "connections/cancellation_token.h"

#include "model/errors.h"

CancellationToken::CancellationToken()
    : m_state(std::make_shared<CancellationSignal>())
{
}

void CancellationToken::cancel() const
{
    // A linked action may drop the last other handle of this state while it runs.
    const std::shared_ptr<CancellationSignal> state = m_state;
    if (!state->cancelled.exchange(true, std::memory_order_acq_rel))
        emit state->fired();
}

void CancellationToken::throwIfCancelled() const
{
    if (isCancelled())
        throw CancellationError();
}

/*
 * Supplies the default time-out text and wraps a CancellationError as an exception_ptr, which a
 * race can store as its outcome.
 */
#include "connections/deadline.h"

using namespace Qt::StringLiterals;

namespace Deadline {

QString defaultTimeoutMessage()
{
    return u"Audio setup timed out. Check Linux audio and Speech Recognition permissions, then try again."_s;
}

} // namespace Deadline

std::exception_ptr DeadlineRace::cancellation()
{
    return std::make_exception_ptr(CancellationError());
}

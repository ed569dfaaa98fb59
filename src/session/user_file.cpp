/*
 * Loads a regular file into memory under a byte limit, and replaces a file in one step with
 * owner-only permissions. Refusals and system errors leave both functions as a thrown Refused.
 * Reading judges type and size twice, first by path and then on the open descriptor, and after
 * that counts the bytes that really arrive.
 */
#include "session/user_file.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace UserFile {

namespace {

// Call it straight after the system call that failed, as a later call may overwrite errno.
[[noreturn]] void failWithErrno()
{
    throw Refused(Refused::Reason::failed, qt_error_string(errno));
}

// Closes the descriptor on every way out.
class Descriptor
{
public:
    explicit Descriptor(int fd)
        : m_fd(fd)
    {
    }
    // A copy would close the same number twice, and by then it may belong to another open file.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int get() const { return m_fd; }

private:
    int m_fd;
};

} // namespace

// The body of the list says this->detail because the parameter of that name is already moved from.
// m_what is declared after detail, so it is built from the finished member.
Refused::Refused(Reason reason, QString detail)
    : reason(reason)
    , detail(std::move(detail))
    , m_what(this->detail.isEmpty() ? QByteArray("file refused") : this->detail.toUtf8())
{
}

QByteArray read(const QString& path, qint64 maximumBytes)
{
    // A first look without opening anything: opening a FIFO waits for a writer, and
    // opening a device may act on it.
    const QFileInfo info(path);
    if (!info.isFile())
        throw Refused(Refused::Reason::notRegular);
    if (info.size() > maximumBytes)
        throw Refused(Refused::Reason::tooLarge);

    // The path may have been replaced since: open without waiting, then look again at
    // what was opened.
    const QByteArray name = QFile::encodeName(path);
    const Descriptor file(::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.get() < 0)
        failWithErrno();
    struct stat status
    {
    };
    if (::fstat(file.get(), &status) != 0)
        failWithErrno();
    if (!S_ISREG(status.st_mode))
        throw Refused(Refused::Reason::notRegular);
    if (status.st_size > maximumBytes)
        throw Refused(Refused::Reason::tooLarge);

    QByteArray bytes;
    // The spare byte lets the end show without growing: a 10-byte file gets 11 bytes, and the read
    // after the tenth returns 0.
    bytes.resize(qsizetype(status.st_size) + 1);
    qsizetype filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            if (filled > maximumBytes)
                throw Refused(Refused::Reason::tooLarge); // it grew while being read
            // The cap leaves room for one byte over the limit, which is enough to prove the
            // excess. With a limit of 100, a buffer of 61 grows to 101, and filling it refuses the
            // file.
            bytes.resize(std::min<qsizetype>(bytes.size() * 2, qsizetype(maximumBytes) + 1));
        }
        const ssize_t got = ::read(file.get(), bytes.data() + filled, size_t(bytes.size() - filled));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            failWithErrno();
        }
        if (got == 0)
            break;
        filled += got;
    }
    bytes.truncate(filled);
    return bytes;
}

void writePrivately(const QString& path, const QByteArray& bytes)
{
    QSaveFile out(path);
    const auto check = [&out](bool done) {
        if (!done)
            throw Refused(Refused::Reason::failed, out.errorString());
    };
    check(out.open(QIODevice::WriteOnly));
    check(out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    check(out.write(bytes) == bytes.size());
    // Only commit puts the new content in place; a throw before it destroys out and drops the
    // temporary data.
    check(out.commit());
}

} // namespace UserFile

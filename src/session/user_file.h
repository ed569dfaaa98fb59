#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

// Files the user picks in an open or save panel: a CV to import, a preparation file.
namespace UserFile {

// Why a chosen file was not read or written; the caller words the sentence.
class Refused : public std::exception
{
public:
    enum class Reason {
        notRegular, // a folder, a FIFO, a device, a socket, or no file at all
        tooLarge,
        failed, // the system refused or the transfer broke; detail says why
    };

    Refused(Reason reason, QString detail = {});
    const char* what() const noexcept override { return m_what.constData(); }

    Reason reason;
    QString detail;

private:
    QByteArray m_what;
};

// The whole content of a regular file of at most maximumBytes. Anything else is
// refused before its content is touched: a FIFO or a device is never opened in a way
// that could wait, and a file that grows while it is read is refused too.
QByteArray read(const QString& path, qint64 maximumBytes);

// Replaces the file with the bytes atomically: the old file stays as it was unless
// every byte was written. The file is owner-only (0600) from its first byte.
void writePrivately(const QString& path, const QByteArray& bytes);

} // namespace UserFile

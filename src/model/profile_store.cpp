/*
 * Keeps the list of interview profiles in one JSON file and holds that file to a size limit both
 * when reading and when writing. save() encodes the whole list, creates the folder, writes a
 * temporary file and swaps it in; load() checks the size, reads a bounded amount and decodes it. A
 * failed step ends the operation with an exception. deleted() gives a second store of the same
 * kind in a subfolder.
 */
#include "model/profile_store.h"

#include "model/application_id.h"
#include "model/errors.h"
#include "model/json_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringList>

#include <cerrno>
#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

const QString fileName = u"interview-profiles.json"_s;
const QString trashFolder = u"Deleted profiles"_s;

constexpr QFileDevice::Permissions ownerReadWrite = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// The message promises an unchanged library, so call this only while the old file is still in
// place: before commit(), or when commit() fails.
[[noreturn]] void unwritten(const QString& what, const QString& reason)
{
    throw KarvoError(u"%1 (%2). The saved library was left unchanged."_s.arg(what, reason));
}

// Creates the folder and each missing level above it, owner-only whatever the umask.
// Folders that already exist keep their permissions.
void createFolders(const QString& directory)
{
    QStringList missing;
    QString level = QDir::cleanPath(QDir::current().absoluteFilePath(directory));
    // Walks up to the first existing level. Prepending puts parents first, as mkdir() makes one
    // level at a time: with only /a present, /a/b/c gives /a/b, then /a/b/c.
    while (!QFileInfo::exists(level)) {
        missing.prepend(level);
        const QString parent = QFileInfo(level).path();
        // The root is its own parent; without this test the walk could go on for ever.
        if (parent == level)
            break;
        level = parent;
    }
    const QString what = u"The folder for saved profiles could not be created"_s;
    for (const QString& folder : missing) {
        const QByteArray path = QFile::encodeName(folder);
        if (::mkdir(path.constData(), 0700) != 0) {
            // Saved at once, since the isDir() check below may change errno.
            const int error = errno;
            if (error == EEXIST && QFileInfo(folder).isDir())
                continue; // made meanwhile by someone else: not ours to change
            unwritten(what, qt_error_string(error));
        }
        // The umask can take bits away from the mode given to mkdir(), so the mode is set again.
        if (::chmod(path.constData(), 0700) != 0)
            unwritten(what, qt_error_string(errno));
    }
}

} // namespace

ProfileStore::ProfileStore(std::optional<QString> directory)
    : directory(directory ? std::move(*directory) : defaultDirectory())
{
}

QString ProfileStore::file() const
{
    return QDir(directory).filePath(fileName);
}

ProfileStore ProfileStore::deleted() const
{
    return ProfileStore(QDir(directory).filePath(trashFolder));
}

QString ProfileStore::defaultDirectory()
{
    const QString id = applicationID();
    const QString folder = id == kMivoApplicationID ? u"Mivo"_s : u"Mivo-"_s + id;
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)).filePath(folder);
}

QList<InterviewProfile> ProfileStore::load() const
{
    const QString path = file();
    const QFileInfo info(path);
    if (!info.exists())
        return {};
    const QString tooLarge = u"The profile library is too large to load."_s;
    if (info.size() > maximumFileBytes)
        throw KarvoError(tooLarge);

    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        throw KarvoError(u"The profile library could not be read (%1)."_s.arg(in.errorString()));
    // The file may have grown since its size was read: never take in more than the limit.
    const QByteArray bytes = in.read(maximumFileBytes + 1);
    // A failed read returns few or no bytes, so the error is checked before they are taken for the
    // file's content.
    if (in.error() != QFileDevice::NoError)
        throw KarvoError(u"The profile library could not be read (%1)."_s.arg(in.errorString()));
    if (bytes.size() > maximumFileBytes)
        throw KarvoError(tooLarge);

    return decode(bytes);
}

QList<InterviewProfile> ProfileStore::decode(const QByteArray& bytes)
{
    const QJsonArray array = Json::parseArray(bytes);
    QList<InterviewProfile> profiles;
    profiles.reserve(array.size());
    for (const QJsonValue& value : array)
        profiles.append(InterviewProfile::fromJson(Json::asObject(value, "profile"_L1)));
    return profiles;
}

QByteArray ProfileStore::encode(const QList<InterviewProfile>& profiles)
{
    if (profiles.size() > maximumProfiles)
        throw KarvoError(u"Keep no more than 200 saved profiles in this library."_s);

    QJsonArray array;
    for (const InterviewProfile& profile : profiles)
        array.append(profile.toJson());
    QByteArray bytes = Json::compact(array);
    // The same limit as in load(), so a file written by save() is not refused there for its size;
    // exactly 10,000,000 bytes pass both.
    if (bytes.size() > maximumFileBytes)
        throw KarvoError(u"The profile library is too large. Shorten the saved preparation."_s);
    return bytes;
}

void ProfileStore::save(const QList<InterviewProfile>& profiles) const
{
    // Encoding comes first, so a list over the limits throws before a folder or file is touched.
    const QByteArray bytes = encode(profiles);

    createFolders(directory);

    // The temporary file is made owner-only before the first byte of the CV goes into
    // it, and it replaces the library only when complete; until then the old file stays.
    const QString what = u"The profile library could not be written"_s;
    QSaveFile out(file());
    if (!out.open(QIODevice::WriteOnly))
        unwritten(what, out.errorString());
    if (!out.setPermissions(ownerReadWrite))
        unwritten(what, out.errorString());
    if (out.write(bytes) != bytes.size())
        unwritten(what, out.errorString());
    // An exception before this call succeeds destroys the QSaveFile uncommitted, which discards
    // the temporary file.
    if (!out.commit())
        unwritten(what, out.errorString());
}

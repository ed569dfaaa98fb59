/*
 * Drives Studio's import of a CV and its saving and loading of a preparation, using real files in
 * a temporary folder. A test writes a file, queues its path as the answer of the next scripted
 * panel, calls the Studio method and then reads the resulting error, status and texts. The refusal
 * tests first put known values into Studio, so that a partial change would show. The round trip
 * also covers the file's permissions and what loading clears or keeps.
 */
#include "session/studio.h"

#include "model/json_support.h"
#include "support/async_test.h"
#include "support/qt_printers.h"
#include "support/sample_pdf.h"
#include "support/studio_rig.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

const QString unreadablePreparation = u"Could not read this Mivo preparation file."_s;
const QString noText = u"No readable text found. Use a text-based PDF or paste your CV."_s;

// The studio is made from the rig, so the rig is declared first and the studio is destroyed before
// it. The temporary folder disappears with the fixture, and each fixture has its own, so cases may
// reuse a name such as cv.txt.
struct Fixture
{
    StudioRig rig;
    QTemporaryDir files;
    std::unique_ptr<Studio> studio = rig.make(false);

    ~Fixture() { studio.reset(); }

    // Gives the path of a finished file: the local QFile closes and flushes when the function
    // returns, before Studio opens it. EXPECT is used because ASSERT cannot stand in a function
    // that returns a value.
    QString file(const QString& name, const QByteArray& bytes) const
    {
        QFile out(path(name));
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        return out.fileName();
    }
    // Only builds the path and creates nothing, which lets tests name a file that is missing or
    // still to be saved.
    QString path(const QString& name) const { return QDir(files.path()).filePath(name); }
    // Opening a FIFO for reading normally blocks until a writer appears, and no test supplies one.
    // An import that opened it before checking its kind could hang here.
    QString fifo(const QString& name) const
    {
        const QString made = path(name);
        EXPECT_EQ(::mkfifo(QFile::encodeName(made).constData(), 0600), 0);
        return made;
    }
    // One byte over the 10,000,000 that files may have (sparse: nothing is written).
    QString oversized(const QString& name) const
    {
        QFile big(path(name));
        EXPECT_TRUE(big.open(QIODevice::WriteOnly));
        EXPECT_TRUE(big.resize(10'000'001));
        return big.fileName();
    }
    // The next panel gives this path.
    void choose(const QString& path) { rig.services.filePanels->answers.append(path); }
};

} // namespace

TEST(StudioImportCV, ReadsAPdfWithItsLigaturesWrittenOut)
{
    Fixture f;
    // The upper-case suffix must still lead to the PDF reader. U+FB01 is the single character for
    // "fi", so "Profi" + U+FB01 + "le" has to come out as "Profifile".
    f.choose(f.file(u"cv.PDF"_s, pdfWithPages({{u"Office efficiency, final flow"_s, u"Profi\uFB01le"_s}})));
    f.studio->importCV();

    EXPECT_EQ(f.studio->error.value(), std::nullopt);
    EXPECT_EQ(f.studio->cv->trimmed(), u"Office efficiency, final flow\nProfifile"_s);
    EXPECT_EQ(f.studio->status.value(), u"CV imported · cv.PDF"_s);
    ASSERT_EQ(f.rig.services.filePanels->requests.size(), 1);
    // The list comparison includes order: PDF is offered before plain text.
    EXPECT_EQ(
        f.rig.services.filePanels->requests[0].kinds, (QList<FileKind>{FileKind::pdf, FileKind::plainText}));
}

TEST(StudioImportCV, ReadsATextFileAsUtf8AsItStands)
{
    Fixture f;
    // Leading blank lines, the indent, the CRLF and the last newline must all survive, so the
    // comparison below is made without trimming.
    const QString text = u"\n\n  Zoë Müller — Ingénieure\r\nKraków\n"_s;
    f.choose(f.file(u"cv.txt"_s, text.toUtf8()));
    f.studio->importCV();
    EXPECT_EQ(f.studio->cv.value(), text);
    EXPECT_EQ(f.studio->status.value(), u"CV imported · cv.txt"_s);
}

TEST(StudioImportCV, RefusedFilesGiveASentenceAndChangeNothing)
{
    struct Case
    {
        const char* name;
        // Takes the fixture because the file has to be created in the temporary folder of the
        // fixture that runs the case.
        std::function<QString(Fixture&)> make; // the chosen path
        QString error;
    };
    // In UTF-8 the byte E9 opens a three-byte sequence, and the space after it cannot continue
    // one, so the first case is invalid. Plain words in cv.pdf give the PDF sentence, not an
    // import as text. /dev/zero has no end, so reading it until end of file would never finish.
    const Case cases[] = {
        {"invalid UTF-8", [](Fixture& f) { return f.file(u"cv.txt"_s, "Caf\xe9 au lait"_ba); },
            u"This file is not UTF-8 text. Save it as UTF-8 text or paste your CV."_s},
        {"blank text", [](Fixture& f) { return f.file(u"cv.txt"_s, " \n\t\n"_ba); }, noText},
        {"a PDF without text", [](Fixture& f) { return f.file(u"cv.pdf"_s, pdfWithPages({})); }, noText},
        {"not a PDF", [](Fixture& f) { return f.file(u"cv.pdf"_s, "plain words"_ba); },
            u"This file could not be read as a PDF. Use a text-based PDF or paste your CV."_s},
        {"a FIFO", [](Fixture& f) { return f.fifo(u"cv.txt"_s); },
            u"Only regular files can be imported. Choose a PDF or text file, or paste your CV."_s},
        {"a folder", [](Fixture& f) { return f.files.path(); },
            u"Only regular files can be imported. Choose a PDF or text file, or paste your CV."_s},
        {"a device", [](Fixture&) { return u"/dev/zero"_s; },
            u"Only regular files can be imported. Choose a PDF or text file, or paste your CV."_s},
        {"over 10,000,000 bytes", [](Fixture& f) { return f.oversized(u"cv.txt"_s); },
            u"This file is larger than 10 MB. Choose a smaller file or paste your CV."_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // Known values make an unwanted change visible: a refusal may set the error, but must
        // leave the CV and the status as they were.
        f.studio->cv = u"Old CV"_s;
        f.studio->status = u"before"_s;
        f.choose(c.make(f));
        f.studio->importCV();
        EXPECT_EQ(f.studio->error.value(), c.error);
        EXPECT_EQ(f.studio->cv.value(), u"Old CV"_s);
        EXPECT_EQ(f.studio->status.value(), u"before"_s);
    }

    // A cancelled panel says nothing.
    Fixture f;
    // No path was queued, which the scripted panel treats as a cancel. The request count shows
    // that the panel was still opened.
    f.studio->importCV();
    EXPECT_EQ(f.studio->error.value(), std::nullopt);
    EXPECT_EQ(f.rig.services.filePanels->requests.size(), 1);
}

TEST(StudioPreparationFile, RoundTripsWithCurrentHighlightsOnly)
{
    Fixture f;
    f.studio->cv = u"Led the migration of forty services"_s;
    f.studio->role = u"Platform lead"_s;
    f.studio->stories = u"Story one"_s;
    f.studio->factReview = FactReview{.sourceCV = u"cv"_s, .sourceStories = u"st"_s, .facts = {}};
    // Decoding against the studio's own texts gives a set that matches them: "Led the migration"
    // is the start of the CV. The set therefore counts as current and belongs in the saved file.
    const ProfileHighlights current
        = ProfileHighlights::decode(uR"({"highlights":[{"source":"cv","quote":"Led the migration"}]})"_s,
            f.studio->cv, f.studio->stories, f.studio->role, u"Groq"_s);
    f.studio->profileHighlights = current;
    const QString saved = f.path(u"prep.json"_s);
    f.choose(saved);
    f.studio->savePreparation();

    EXPECT_EQ(f.studio->error.value(), std::nullopt);
    EXPECT_EQ(f.studio->status.value(), u"Preparation saved on this computer"_s);
    EXPECT_EQ(f.rig.services.filePanels->requests.last(),
        (ScriptedFilePanels::Request{.kinds = {FileKind::json}, .proposedName = u"Mivo-preparation.json"_s}));
    // The keyword struct is needed because a function named stat hides the type of the same name.
    struct stat status
    {
    };
    ASSERT_EQ(::stat(QFile::encodeName(saved).constData(), &status), 0);
    // The mask drops the file-type bits. What remains must be 0600: the preparation holds personal
    // text, so only its owner may read and write it.
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    // Stale highlights are left out of the file.
    f.studio->role = u"Another role"_s;
    // The new role changes the fingerprint of the inputs while the highlights keep the old one.
    // Saving succeeds, but without the highlights key.
    const QString stale = f.path(u"stale.json"_s);
    f.choose(stale);
    f.studio->savePreparation();
    QFile staleFile(stale);
    ASSERT_TRUE(staleFile.open(QIODevice::ReadOnly));
    EXPECT_FALSE(Json::parseObject(staleFile.readAll()).contains(u"highlights"_s));

    // Loading replaces the preparation and clears the session's material.
    f.studio->history = QList<Turn>{Turn{.question = u"Earlier?"_s}};
    // The question and the history belong to the session and are emptied by loading. The company
    // name is not replaced, so it must still be there afterwards.
    f.studio->question = u"Now?"_s;
    f.studio->companyName = u"Kept"_s;
    f.choose(saved);
    f.studio->loadPreparation();
    EXPECT_EQ(f.studio->error.value(), std::nullopt);
    EXPECT_EQ(f.studio->role.value(), u"Platform lead"_s);
    EXPECT_EQ(f.studio->profileHighlights.value(), current);
    EXPECT_EQ(f.studio->factReview.value(),
        (FactReview{.sourceCV = u"cv"_s, .sourceStories = u"st"_s, .facts = {}}));
    // Texts and highlights come back together, so the fingerprint matches again although the role
    // had been changed before loading.
    EXPECT_TRUE(f.studio->highlightsAreCurrent());
    EXPECT_TRUE(f.studio->history->isEmpty());
    EXPECT_TRUE(f.studio->question->isEmpty());
    EXPECT_EQ(f.studio->companyName.value(), u"Kept"_s);
    EXPECT_EQ(f.studio->status.value(), u"Preparation loaded"_s);
}

TEST(StudioPreparationFile, UnreadableFilesKeepTheCurrentPreparation)
{
    struct Case
    {
        const char* name;
        std::function<QString(Fixture&)> make;
        QString error;
    };
    // The second file is valid JSON but lacks a required key, and gets the same sentence as
    // damaged JSON. A missing file is reported as not being a regular file. The last three cases
    // add their reason to the common sentence.
    const Case cases[] = {
        {"damaged JSON", [](Fixture& f) { return f.file(u"p.json"_s, "{\"cv\": \"x\", "_ba); },
            unreadablePreparation},
        {"a required key missing",
            [](Fixture& f) { return f.file(u"p.json"_s, R"({"cv":"x","role":"y"})"_ba); },
            unreadablePreparation},
        {"no such file", [](Fixture& f) { return f.path(u"missing.json"_s); },
            unreadablePreparation + u" Only regular files can be opened."_s},
        {"a FIFO", [](Fixture& f) { return f.fifo(u"p.json"_s); },
            unreadablePreparation + u" Only regular files can be opened."_s},
        {"over 10,000,000 bytes", [](Fixture& f) { return f.oversized(u"p.json"_s); },
            unreadablePreparation + u" It is larger than 10 MB."_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.studio->cv = u"Current CV"_s;
        // Loading clears the history on success, so one earlier turn shows whether a failed load
        // stopped before that step.
        f.studio->history = QList<Turn>{Turn{.question = u"Earlier?"_s}};
        f.studio->status = u"before"_s;
        f.choose(c.make(f));
        f.studio->loadPreparation();
        EXPECT_EQ(f.studio->error.value(), c.error);
        EXPECT_EQ(f.studio->cv.value(), u"Current CV"_s);
        EXPECT_EQ(f.studio->history->size(), 1);
        EXPECT_EQ(f.studio->status.value(), u"before"_s);
    }
}

TEST(StudioPreparationFile, AFailedWriteSaysWhy)
{
    Fixture f;
    f.studio->status = u"before"_s;
    // The parent folder does not exist, so the file cannot be created.
    f.choose(f.path(u"no such folder/prep.json"_s));
    f.studio->savePreparation();
    ASSERT_TRUE(f.studio->error.value());
    // Only the start is compared, since the reason in the brackets can differ between systems.
    EXPECT_TRUE(f.studio->error.value()->startsWith(u"The preparation file could not be written ("_s));
    EXPECT_EQ(f.studio->status.value(), u"before"_s);
}

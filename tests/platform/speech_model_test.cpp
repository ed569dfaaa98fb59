/*
 * Checks that SpeechModel::loads() accepts the installed speech model and refuses one that is
 * incomplete or damaged. Each case gets its own SpeechModelCopy, a temporary folder of links with
 * a SpeechModel that points into it. The case then breaks one part through the copy's paths, and
 * loads() must return false. The model has to be installed for these tests to mean anything.
 */
#include "platform/speech_model.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using namespace Qt::StringLiterals;

namespace {

// A model folder of links to the installed model, which a case may then damage.
class SpeechModelCopy
{
public:
    SpeechModelCopy()
    {
        const SpeechModel installed = SpeechModel::installed();
        const QDir root(m_folder.path());
        root.mkdir(u"acoustic"_s);
        // Links cost almost nothing, however large the model is, and removing a link leaves the
        // installed file alone.
        for (const QString& name : QDir(installed.acousticModel).entryList(QDir::Files))
            QFile::link(QDir(installed.acousticModel).filePath(name), root.filePath(u"acoustic/"_s + name));
        QFile::link(installed.languageModel, root.filePath(u"model.lm.bin"_s));
        QFile::link(installed.dictionary, root.filePath(u"words.dict"_s));
        model = {.acousticModel = root.filePath(u"acoustic"_s),
            .languageModel = root.filePath(u"model.lm.bin"_s),
            .dictionary = root.filePath(u"words.dict"_s)};
    }

    void replace(const QString& path, const QByteArray& content)
    {
        // The link must go first. Opening it for writing would follow it and overwrite the
        // installed model; after the removal a new file is created in the temporary folder.
        QFile::remove(path);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
    }

    SpeechModel model;

private:
    QTemporaryDir m_folder;
};

} // namespace

TEST(SpeechModel, InstalledModelLoads)
{
    EXPECT_TRUE(SpeechModel::installed().loads());
    // The untouched copy must load too, or every damaged case below would pass merely because the
    // links do not work.
    EXPECT_TRUE(SpeechModelCopy().model.loads());
}

TEST(SpeechModel, IncompleteOrDamagedModelDoesNotLoad)
{
    struct Case
    {
        const char* what;
        std::function<void(SpeechModelCopy&)> damage;
    };
    const Case cases[] = {
        {"no acoustic model", [](SpeechModelCopy& copy) { copy.model.acousticModel += u"-gone"_s; }},
        {"no model definition",
            [](SpeechModelCopy& copy) { QFile::remove(copy.model.acousticModel + u"/mdef"_s); }},
        {"no mixture weights",
            [](SpeechModelCopy& copy) { QFile::remove(copy.model.acousticModel + u"/sendump"_s); }},
        {"empty means",
            [](SpeechModelCopy& copy) { copy.replace(copy.model.acousticModel + u"/means"_s, {}); }},
        {"no dictionary", [](SpeechModelCopy& copy) { QFile::remove(copy.model.dictionary); }},
        {"dictionary is a folder",
            [](SpeechModelCopy& copy) {
                // The path still exists after this, but as a folder, so a check for existence
                // alone would accept it.
                QFile::remove(copy.model.dictionary);
                QDir().mkdir(copy.model.dictionary);
            }},
        {"no language model", [](SpeechModelCopy& copy) { QFile::remove(copy.model.languageModel); }},
        {"damaged language model",
            [](SpeechModelCopy& copy) { copy.replace(copy.model.languageModel, QByteArray(4096, '\x5a')); }},
        {"language model in words",
            [](SpeechModelCopy& copy) {
                copy.model.languageModel = copy.model.dictionary; // a text file, but no model
            }},
    };
    for (const Case& c : cases) {
        // A new copy each time, so that a failure to load comes from this case's damage alone.
        SpeechModelCopy copy;
        c.damage(copy);
        EXPECT_FALSE(copy.model.loads()) << c.what;
    }
}

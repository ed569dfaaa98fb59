#include "platform/speech_model.h"

#include <QDir>
#include <QFileInfo>

#include <sphinxbase/err.h>
#include <sphinxbase/logmath.h>
#include <sphinxbase/ngram_model.h>

#include <array>

using namespace Qt::StringLiterals;

namespace {

bool usableFile(const QString& path)
{
    const QFileInfo file(path);
    return file.isFile() && file.isReadable() && file.size() > 0;
}

// The files the decoder reads from the acoustic model folder; the mixture weights come
// either compressed (sendump) or plain.
bool completeAcousticModel(const QString& folder)
{
    const QDir model(folder);
    constexpr std::array<QStringView, 6> required{
        u"mdef", u"feat.params", u"means", u"variances", u"transition_matrices", u"noisedict"};
    for (QStringView name : required) {
        if (!usableFile(model.filePath(name.toString())))
            return false;
    }
    return usableFile(model.filePath(u"sendump"_s)) || usableFile(model.filePath(u"mixture_weights"_s));
}

bool languageModelLoads(const QString& path)
{
    if (!usableFile(path))
        return false;
    // The library writes its progress to stderr unless told otherwise; the program keeps
    // no log beyond its trace file.
    err_set_logfp(nullptr);
    logmath_t* logMath = logmath_init(1.0001, 0, 0);
    if (logMath == nullptr)
        return false;
    ngram_model_t* model
        = ngram_model_read(nullptr, QFile::encodeName(path).constData(), NGRAM_AUTO, logMath);
    const bool loaded = model != nullptr;
    if (model != nullptr)
        ngram_model_free(model);
    logmath_free(logMath);
    return loaded;
}

} // namespace

SpeechModel SpeechModel::installed()
{
    const QDir folder(QString::fromUtf8(MIVO_SPEECH_MODEL_DIR));
    return {
        .acousticModel = folder.filePath(u"en-us"_s),
        .languageModel = folder.filePath(u"en-us.lm.bin"_s),
        .dictionary = folder.filePath(u"cmudict-en-us.dict"_s),
    };
}

bool SpeechModel::loads() const
{
    return completeAcousticModel(acousticModel) && usableFile(dictionary)
        && languageModelLoads(languageModel);
}

#pragma once

#include <QString>

// The on-device speech model: PocketSphinx's US English acoustic model, language model
// and pronunciation dictionary.
struct SpeechModel
{
    QString acousticModel; // folder
    QString languageModel;
    QString dictionary;

    // The model as the system's package installs it.
    static SpeechModel installed();

    // Whether the model is complete and its language model loads. Cheap enough for a
    // checklist on the main thread: the acoustic model and the dictionary are only
    // looked at, not loaded.
    bool loads() const;
};

/*
 * Supplies the base defaults: level callbacks accepted only when reported, commits ignored.
 */
#include "model/audio_capture.h"

AudioCapture::AudioCapture(Level level)
    : onLevel(level == Level::reported)
{
}

AudioCapture::~AudioCapture() = default;

void AudioCapture::commitTranscript()
{
}

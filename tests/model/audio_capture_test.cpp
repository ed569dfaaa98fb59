/*
 * Exercises the capture interface with two implementations, one that overrides just start and stop
 * and one driven by script. The bare one shows that level reporting and commits may be left out
 * without harm to callers. The scripted one shows the sequence a caller relies on: handlers are
 * set, start runs, text arrives, a commit fixes what came before, and stop ends delivery.
 */
#include "model/audio_capture.h"
#include "model/errors.h"
#include "support/scripted_audio_capture.h"
#include "support/wait_for.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// A conformer that brings only what it must.
class BareCapture : public AudioCapture
{
public:
    QCoro::Task<void> start() override { co_return; }
    QCoro::Task<void> stop() override { co_return; }
};

} // namespace

TEST(AudioCapture, LevelAndCommitAreOptional)
{
    BareCapture capture;
    int levels = 0;
    capture.onLevel = [&](double) { ++levels; };
    // The handler assigned above isn't kept here, so testing onLevel tells a caller whether levels
    // are supported. Calling it must still be harmless, and levels stays 0.
    EXPECT_FALSE(capture.onLevel);
    capture.onLevel(0.5);
    EXPECT_EQ(levels, 0);
    waitForTask(capture.start());
    capture.commitTranscript();
    waitForTask(capture.stop());

    ScriptedAudioCapture reporting;
    reporting.onLevel = [&](double) { ++levels; };
    EXPECT_TRUE(reporting.onLevel);
    reporting.level(0.5);
    EXPECT_EQ(levels, 1);
    reporting.onLevel = nullptr;
    EXPECT_FALSE(reporting.onLevel);
}

TEST(ScriptedAudioCapture, CommittedTextLeadsAndStopSilences)
{
    ScriptedAudioCapture capture;
    QStringList texts;
    capture.onText
        = [&](const QString& text, bool isFinal) { texts.append(text + (isFinal ? u"|"_s : u""_s)); };
    waitForTask(capture.start());
    capture.hear(u"Tell me"_s);
    capture.hear(u"Tell me about"_s, true);
    // After this commit " yourself" arrives as "Tell me about yourself". The commit made after
    // stop isn't counted.
    capture.commitTranscript();
    capture.hear(u" yourself"_s);
    waitForTask(capture.stop());
    capture.hear(u" please"_s);
    capture.commitTranscript();
    EXPECT_EQ(texts, (QStringList{u"Tell me"_s, u"Tell me about|"_s, u"Tell me about yourself"_s}));
    EXPECT_EQ(capture.commits, 1);

    ScriptedAudioCapture failing({.startFailure = u"System audio is unavailable."_s});
    bool called = false;
    failing.onError = [&](const QString&) { called = true; };
    try {
        waitForTask(failing.start());
        FAIL() << "start() did not fail";
    } catch (const KarvoError& error) {
        EXPECT_EQ(error.message(), u"System audio is unavailable."_s);
    }
    waitForTask(failing.stop());
    failing.fail(u"late"_s);
    EXPECT_FALSE(called);
}

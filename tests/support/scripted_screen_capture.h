#pragma once

#include "session/screen_region_selector.h"
#include "session/studio_services.h"
#include "session/text_recognizer.h"

#include <QImage>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <memory>
#include <mutex>

// A region selector that the test drives: it shows nothing and ends when the test
// says. Each selector reports into a record that the test keeps, so the test reaches
// the selector the session made while it lives.
class ScriptedScreenSelector final : public ScreenRegionSelector
{
public:
    struct Record
    {
        int made = 0;
        int presented = 0;
        int dismissed = 0;
        bool discreet = false;                  // of the latest selection
        ScriptedScreenSelector* live = nullptr; // the newest selector still alive
    };

    explicit ScriptedScreenSelector(std::shared_ptr<Record> record);
    ~ScriptedScreenSelector() override;

    static ScreenSelectorFactory factory(std::shared_ptr<Record> record);

    void select(const QImage& picture) { finish(picture); }
    void escape();                       // the user pressed Escape
    void refuse(const QString& message); // a KarvoError, as for a missing permission

protected:
    void present(bool discreet) override;
    void dismiss() override;

private:
    std::shared_ptr<Record> m_record;
};

// A recogniser that reads what the test scripts. held makes every call wait until
// release(), to stand for recognition that takes too long.
class ScriptedTextRecognizer final : public TextRecognizer
{
public:
    QStringList reading;
    bool fails = false;

    QStringList lines(const QImage& picture) const override;

    void hold();
    void release();
    int calls() const;
    QImage lastPicture() const;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_released;
    bool m_held = false;
    mutable int m_calls = 0;
    mutable QImage m_lastPicture;
};

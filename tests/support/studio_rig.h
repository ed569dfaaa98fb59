#pragma once

#include "session/studio.h"
#include "support/fake_provider.h"
#include "support/fake_studio_services.h"
#include "support/in_memory_preferences.h"
#include "support/manual_clock.h"
#include "support/scripted_key_store.h"

#include <QString>
#include <QTemporaryDir>

#include <memory>

// What a Studio needs, all fakes: the preferences, the key store, a manual clock, the
// capture and desktop services, a profile folder of its own (empty at first) and a fake
// provider that every provider's base points at ("http://127.0.0.1:<port>/<provider>/").
// A Studio made here must end before its rig.
struct StudioRig
{
    InMemoryPreferences preferences;
    ScriptedKeyStore keys;
    ManualClock clock;
    FakeProvider provider;
    FakeStudioServices services;
    QTemporaryDir profiles;

    // The creation arguments on these fakes; a test may change them before making one.
    Studio::Options options(bool persist = true);
    std::unique_ptr<Studio> make(bool persist = true);

    QString profileDirectory() const { return profiles.path(); }
};

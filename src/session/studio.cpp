#include "session/studio.h"

#include "connections/api_provider.h"
#include "model/uuid_text.h"
#include "platform/preferences.h"
#include "platform/settings_preferences.h"

#include <algorithm>

using namespace Qt::StringLiterals;

// The fields take their initial values first (their member initialisers), then the
// store, the pool, the profile store and the remaining arguments, in that order; the
// pool restores the remembered connections as it is made.
Studio::Studio(Options options, QObject* parent)
    : QObject(parent)
    , m_ownPreferences(options.preferences ? nullptr : std::make_unique<SettingsPreferences>())
    , m_preferences(options.preferences ? options.preferences : m_ownPreferences.get())
    , m_session(options.session ? std::move(options.session) : LocalOnlySession::make())
    , m_clock(options.clock ? *options.clock : Clock::system())
    , m_pool(std::make_unique<MivoPool>(options.loadSavedSettings, *m_session, *m_preferences,
          options.keyStore ? std::move(*options.keyStore) : SavedKeysStore::live(), m_clock,
          std::move(options.providerBase)))
    , m_profileStore(std::move(options.profileDirectory))
    , m_services(std::move(options.services))
    , m_audioStartupTimeout(options.audioStartupTimeout)
    , m_persistSettings(options.loadSavedSettings)
{
    // Views re-read the pool through this object, so each of its changes is announced
    // here as well, and nothing more happens.
    const QMetaObject::Connection forwarding
        = connect(m_pool.get(), &MivoPool::willChange, this, [this, alive = guard()] {
              if (alive)
                  emit willChange();
          });
    poolObservation = Subscription([forwarding] { QObject::disconnect(forwarding); });

    if (m_persistSettings)
        readSavedSettings();
}

Studio::~Studio()
{
    // In this order: a task woken by the cancellations below resumes right here, and
    // must already find the guard ended; nothing it does to the pool is announced.
    *m_alive = false;
    poolObservation.reset();
    if (capture) {
        capture->onText = nullptr;
        capture->onError = nullptr;
        capture->onStatus = nullptr;
        capture->onLevel = nullptr;
    }
    if (pending)
        pending->cancel();
    if (generation)
        generation->cancel();
}

bool Studio::hasConnections() const
{
    return m_pool->hasConnections();
}

QString Studio::model() const
{
    for (const APIAccount& account : m_pool->accounts().value()) {
        if (account.enabled)
            return name(account.provider) + u" · "_s + account.model;
    }
    return u"No API connection"_s;
}

bool Studio::canDeleteSelectedProfile() const
{
    if (!profileLibraryWritable || savingProfile || busy || listening || starting || readingScreen)
        return false;
    return std::ranges::any_of(profiles.value(), [this](const InterviewProfile& profile) {
        return uuidText(profile.id) == selectedProfileID.value();
    });
}

bool Studio::canUpdateSelectedProfile() const
{
    return !selectedProfileID->isEmpty() && selectedProfileID.value() == loadedProfileID;
}

/*
 * Hands the rig's fakes to a Studio by pointer and through a lambda capturing this, so the options
 * also depend on the rig staying alive.
 */
#include "support/studio_rig.h"

using namespace Qt::StringLiterals;

Studio::Options StudioRig::options(bool persist)
{
    // With persist false the fakes are still passed.
    return {
        .loadSavedSettings = persist,
        .profileDirectory = profileDirectory(),
        .services = services.services(),
        .preferences = &preferences,
        .clock = &clock,
        .keyStore = keys.store(),
        .providerBase = [this](APIProvider p) { return provider.url(rawValue(p) + u"/"_s).toString(); },
    };
}

std::unique_ptr<Studio> StudioRig::make(bool persist)
{
    return std::make_unique<Studio>(options(persist));
}

#pragma once

// libsecret, and GLib under it, for code that also includes Qt: GLib names a struct
// member "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

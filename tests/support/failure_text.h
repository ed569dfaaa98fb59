#pragma once

#include <QString>

#include <exception>

// A failure as tests compare it: a KarvoError by its sentence, the others by their
// kind ("CancellationError", "DecodingError", "ProviderFailure 429",
// "NetworkError timedOut"); "" for none.
QString failureText(const std::exception_ptr& failure);

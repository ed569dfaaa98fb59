#pragma once

#include "model/errors.h"
#include "support/qt_print.h"

#include <QString>

// The sentence of the KarvoError that work throws, or "" when it throws none.
template <typename Work> QString karvoMessage(Work&& work)
{
    try {
        work();
    } catch (const KarvoError& error) {
        return error.message();
    }
    return {};
}

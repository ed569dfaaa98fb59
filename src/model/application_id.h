#pragma once

#include <QLatin1StringView>
#include <QString>

// The program's own application id. The shell gives it to the application object at
// start (QCoreApplication::setApplicationName); any other program, a test program
// among them, runs under its own name.
inline constexpr QLatin1StringView kMivoApplicationID{"app.mivo.interview"};

// The id of the running program: the application object's name, or the program's own
// id when there is none.
QString applicationID();

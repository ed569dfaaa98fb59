/*
 * Borrows the connection Qt already holds, checking the application and its platform before asking
 * for the X11 interface.
 */
#include "platform/x11_connection.h"

#include <QGuiApplication>

using namespace Qt::StringLiterals;

xcb_connection_t* applicationX11Connection()
{
    if (qGuiApp == nullptr || QGuiApplication::platformName() != "xcb"_L1)
        return nullptr;
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 != nullptr ? x11->connection() : nullptr;
}

/*
 * Falls back to the built-in id when the application name is empty.
 */
#include "model/application_id.h"

#include <QCoreApplication>

QString applicationID()
{
    const QString name = QCoreApplication::applicationName();
    return name.isEmpty() ? QString(kMivoApplicationID) : name;
}

#pragma once

#include "model/interview_records.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QUuid>

// One saved preparation, named by company and role; identified by its id.
struct InterviewProfile
{
    QUuid id = QUuid::createUuid();
    QString company;
    QString roleName;
    Preparation preparation;
    QDateTime updated = QDateTime::currentDateTimeUtc();

    // "Company · Role", as the picker and the status texts name it.
    QString title() const;

    QJsonObject toJson() const;
    // All five keys required; throws DecodingError.
    static InterviewProfile fromJson(const QJsonObject& object);
};

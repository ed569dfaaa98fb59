#pragma once

#include <QString>
#include <QStringView>
#include <QUuid>

#include <optional>

// Identifiers travel as upper-case UUID text without braces
// ("E621E1F8-C36C-495A-93FC-0C247A3E6E5F").
QString uuidText(const QUuid& id);

// Reads the 36-character form (8-4-4-4-12 hex digits, either letter case). Braces,
// other lengths and other characters give absent. The all-zero UUID is valid.
std::optional<QUuid> parseUuid(QStringView text);

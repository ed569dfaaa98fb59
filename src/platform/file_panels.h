#pragma once

#include <QList>
#include <QString>

#include <optional>

enum class FileKind { pdf, plainText, json };

// The desktop's modal open and save panels. Each returns the chosen file's path, or
// absent when the user cancels.
class FilePanels
{
public:
    virtual ~FilePanels() = default;

    // One existing file of one of the kinds.
    virtual std::optional<QString> chooseFileToOpen(const QList<FileKind>& kinds) = 0;
    // A place to write a file of the kind, proposing the name.
    virtual std::optional<QString> chooseFileToSave(const QString& proposedName, FileKind kind) = 0;
};

#pragma once

#include <QCoro/QCoroTask>
#include <QStringList>

#include <memory>
#include <optional>

class QWidget;

// The system dialogs for choosing files to open (any type, several at once) and a folder to
// write into; paths only.
class FileDialog
{
public:
    virtual ~FileDialog() = default;

    // Completes when the dialog closes: absent when it was cancelled, otherwise the chosen paths
    // in the platform's own spelling (backslashes on Windows). An entry the platform could not
    // give a path for is "".
    virtual QCoro::Task<std::optional<QStringList>> openFiles(QWidget *parent) = 0;
    // Completes when the dialog closes: absent when it was cancelled, otherwise the chosen folder
    // in the platform's own spelling. It opens at `start` when that folder exists.
    virtual QCoro::Task<std::optional<QString>> chooseFolder(QWidget *parent, const QString &start) = 0;
};

// The platform's native dialog, through Qt (IFileOpenDialog on Windows, the portal or Qt's own
// dialog on Linux).
std::unique_ptr<FileDialog> createSystemFileDialog();

/*
 * Runs Qt's file dialogs as coroutines: each method creates a dialog on the heap under the
 * parent's window, attaches a DialogWatch that lives on the coroutine's frame, opens the dialog
 * without blocking and awaits the watch's done signal. The watch turns the dialog's finished
 * result into a list of paths, or nothing when cancelled, and schedules the dialog's deletion; it
 * also reports nothing if the dialog is destroyed first. Its flag makes the first report the only
 * one.
 */
#include "platform/gui/file_dialog.h"

#include <QCoro/QCoroSignal>
#include <QDir>
#include <QFileDialog>
#include <QPointer>
#include <QUrl>

namespace {

// Reports the dialog's outcome exactly once, also when the dialog goes away with its parent
// window before the user answered, so the awaiting step never hangs.
class DialogWatch : public QObject
{
    Q_OBJECT
public:
    explicit DialogWatch(QFileDialog *dialog)
    {
        connect(dialog, &QFileDialog::finished, this, [this, dialog](int result) {
            std::optional<QStringList> paths;
            if (result == QDialog::Accepted) {
                paths.emplace();
                // A URL with no local file becomes "" so the entries keep the order of the
                // selection.
                for (const QUrl &url : dialog->selectedUrls())
                    paths->append(url.isLocalFile() ? QDir::toNativeSeparators(url.toLocalFile()) : QString());
            }
            _report(paths);
            dialog->deleteLater();
        });
        // After finished this fires too, when deleteLater runs, and is ignored since the outcome
        // is already reported.
        connect(dialog, &QObject::destroyed, this, [this] { _report(std::nullopt); });
    }

    const std::optional<QStringList> &paths() const { return _paths; }

signals:
    void done();

private:
    void _report(const std::optional<QStringList> &paths)
    {
        if (_reported)
            return;
        _reported = true;
        _paths = paths;
        emit done();
    }

    bool _reported = false;
    std::optional<QStringList> _paths;
};

class QtFileDialog : public FileDialog
{
public:
    QCoro::Task<std::optional<QStringList>> openFiles(QWidget *parent) override
    {
        // The window, not the screen, owns the dialog: a screen may be replaced while it is open.
        auto *dialog = new QFileDialog(parent ? parent->window() : nullptr);
        // Several files may be chosen, each of which must exist.
        dialog->setFileMode(QFileDialog::ExistingFiles);
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        dialog->setOption(QFileDialog::ReadOnly);
        DialogWatch watch(dialog);
        // open() returns at once and leaves the dialog window-modal; the answer comes through
        // finished.
        dialog->open();
        // The watch on this frame outlives the await, so its paths are still there afterwards.
        co_await qCoro(&watch, &DialogWatch::done);
        co_return watch.paths();
    }

    QCoro::Task<std::optional<QString>> chooseFolder(QWidget *parent, const QString &start) override
    {
        auto *dialog = new QFileDialog(parent ? parent->window() : nullptr);
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly);
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        if (QDir(start).exists())
            dialog->setDirectory(start);
        DialogWatch watch(dialog);
        dialog->open();
        co_await qCoro(&watch, &DialogWatch::done);
        const std::optional<QStringList> paths = watch.paths();
        // A folder the platform gave no local path for is treated like a cancel.
        if (!paths || paths->isEmpty() || paths->first().isEmpty())
            co_return std::nullopt;
        co_return paths->first();
    }
};

} // namespace

std::unique_ptr<FileDialog> createSystemFileDialog() { return std::make_unique<QtFileDialog>(); }

#include "file_dialog_qt.moc"

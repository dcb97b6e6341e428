/*
 * Keeps the selected file list as an immutable shared snapshot. Each change copies the list, edits
 * the copy, publishes it as a new snapshot and emits changed, so readers holding the old pointer
 * see no change under them. Ids come from a counter that only clear resets.
 */
#include "selection/selected_files_provider.h"

SelectedFilesNotifier::SelectedFilesNotifier(QObject *parent)
    : QObject(parent)
    , _value(std::make_shared<const SharedFileList>())
{ }

void SelectedFilesNotifier::add(const QString &name, qint64 size, const QString &kind, const QString &path,
                                const std::optional<QString> &text)
{
    SharedFileList list = *_value;
    // Ids are handed out from 0 in order of adding, and removals do not reuse them.
    list.append(SharedFile{_nextId++, name, size, path, kind, text});
    _publish(std::move(list));
}

bool SelectedFilesNotifier::containsPath(const QString &path) const
{
    // An empty path never counts as present, although removeByPath with an empty path removes
    // every file without one.
    if (path.isEmpty())
        return false;
    for (const SharedFile &f : *_value) {
        if (f.path == path)
            return true;
    }
    return false;
}

void SelectedFilesNotifier::removeByPath(const QString &path)
{
    SharedFileList list = *_value;
    // Every file with that path goes, duplicates included; changed is emitted even when nothing
    // matched.
    list.removeIf([&](const SharedFile &f) { return f.path == path; });
    _publish(std::move(list));
}

void SelectedFilesNotifier::removeByKind(const QString &kind)
{
    SharedFileList list = *_value;
    list.removeIf([&](const SharedFile &f) { return f.kind == kind; });
    _publish(std::move(list));
}

void SelectedFilesNotifier::removeAt(qsizetype index)
{
    // An index out of range changes nothing and emits nothing.
    if (index < 0 || index >= _value->size())
        return;
    SharedFileList list = *_value;
    list.removeAt(index);
    _publish(std::move(list));
}

void SelectedFilesNotifier::clear()
{
    _publish({});
    // After a clear, the next file added gets id 0 again.
    _nextId = 0;
}

void SelectedFilesNotifier::_publish(SharedFileList list)
{
    _value = std::make_shared<const SharedFileList>(std::move(list));
    emit changed();
}

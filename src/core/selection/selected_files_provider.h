/*
 * Keeps the current file selection as a shared pointer to a const list, with a changed signal for
 * listeners. Edits go by name, path, kind or index, and a private publish step takes a whole new
 * list by value.
 */
#pragma once

#include "selection/shared_file.h"

#include <QObject>

#include <memory>

// The current selection: an immutable list replaced whole on every change.
class SelectedFilesNotifier : public QObject
{
    Q_OBJECT
public:
    using Value = std::shared_ptr<const SharedFileList>;

    explicit SelectedFilesNotifier(QObject *parent = nullptr);

    // Hands out the pointer itself, so a caller that holds it keeps that exact list alive and
    // unaltered while later edits install other lists.
    Value value() const { return _value; }
    const SharedFileList &files() const { return *_value; }

    void add(const QString &name, qint64 size, const QString &kind = QStringLiteral("file"),
             const QString &path = QString(), const std::optional<QString> &text = std::nullopt);
    bool containsPath(const QString &path) const;
    void removeByPath(const QString &path);
    void removeByKind(const QString &kind);
    void removeAt(qsizetype index);
    void clear();

    qint64 nextId() const { return _nextId; }

signals:
    void changed();

private:
    void _publish(SharedFileList list);

    Value _value;
    qint64 _nextId = 0;
};

#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

class OrderedJsonObject;

// One shareable item: a file on disk or a typed text snippet. Immutable once made.
struct SharedFile
{
    qint64 id = -1;
    QString name;
    qint64 size = 0;
    QString path;
    QString kind = QStringLiteral("file");
    std::optional<QString> text;

    bool isText() const { return kind == QLatin1String("text"); }
    bool isPlaceholder() const { return id < 0; }

    // The six-key JSON map, keys in the fixed order id, name, size, path, kind, text.
    OrderedJsonObject toJsonMap() const;
    QByteArray toJson() const;
    static QByteArray listToJson(const QList<SharedFile> &items);

    // What a lookup yields when no item matches.
    static const SharedFile &placeholder();
    static const SharedFile &find(const QList<SharedFile> &items, qint64 id);

    friend bool operator==(const SharedFile &, const SharedFile &) = default;
};

using SharedFileList = QList<SharedFile>;

#pragma once

#include <QObject>

#include <functional>
#include <optional>

// How many photos, videos and downloads a phone holds; each is absent without the permission
// to read it. A desktop has no photo library and no shared download folder, so all three are
// absent here.
struct CategoryCounts
{
    std::optional<qint64> photos;
    std::optional<qint64> videos;
    std::optional<qint64> downloads;

    friend bool operator==(const CategoryCounts &, const CategoryCounts &) = default;
};

// Computes the counts once, on first use, and keeps them for the run.
class CategoryCountsProvider : public QObject
{
    Q_OBJECT
public:
    using Compute = std::function<std::optional<CategoryCounts>()>;

    // `compute` gives the counts, or absent when they cannot be had; the desktop's by default.
    explicit CategoryCountsProvider(Compute compute = {}, QObject *parent = nullptr);

    // Starts the computation on the first call; the value is absent until it is done.
    void watch();
    const std::optional<CategoryCounts> &value() const { return _value; }

signals:
    void ready();

private:
    Compute _compute;
    std::optional<CategoryCounts> _value;
    bool _started = false;
};

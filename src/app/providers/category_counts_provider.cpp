#include "providers/category_counts_provider.h"

#include <QTimer>

CategoryCountsProvider::CategoryCountsProvider(Compute compute, QObject *parent)
    : QObject(parent)
    , _compute(compute ? std::move(compute) : Compute([] { return std::optional(CategoryCounts{}); }))
{ }

void CategoryCountsProvider::watch()
{
    if (std::exchange(_started, true))
        return;
    // Readers never wait for it: the value arrives on a later turn of the event loop.
    QTimer::singleShot(0, this, [this] {
        _value = _compute();
        if (_value)
            emit ready();
    });
}

// How late the UI loop runs while the recent tab lists a Pictures folder of thousands of photos
// and decodes the thumbnails in view, against the same loop with an idle window in the same run.
//
//   xvfb-run -a -s "-screen 0 1280x1024x24" build/<dir>/bench/recent_tab_bench [--count 5000]
//       [--large 3] [--rounds 3] [--fixture DIR] [--scroll-ms 2000]
//
// The fixture (small JPEGs and a few 50-megapixel ones) is written once to DIR (default: a folder
// in the temp dir) and reused while its count matches.
#include "l10n/app_localizations.h"
#include "picker/recent_tab.h"
#include "platform/gui/photo_library.h"
#include "platform/vibrator.h"
#include "selection/selected_files_provider.h"
#include "theme/theme_data.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QTextStream>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <numeric>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// One text stream on stdout serves all output, created on first use; every line ends with
// Qt::endl, which flushes it, so progress shows while the fixture is still being written.
QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

// The lateness of a 5 ms timer on the UI loop, from start() until stop().
class LoopProbe
{
public:
    // A precise timer keeps the timer's own coarseness out of the figures. Each tick records how
    // much later than 5 ms it came after the previous one, clamped at zero, so ticks 12 ms apart
    // give 7 ms and early ticks give 0.
    LoopProbe()
    {
        _timer.setTimerType(Qt::PreciseTimer);
        _timer.setInterval(5);
        QObject::connect(&_timer, &QTimer::timeout, [this] {
            const qint64 now = _clock.nsecsElapsed();
            // The first tick after start() has no predecessor (_last is -1), so a phase of n ticks
            // yields n - 1 samples.
            if (_last >= 0)
                _lateness.push_back(std::max<qint64>(0, now - _last - 5'000'000));
            _last = now;
        });
    }
    // The probe is reused for the idle, load and scroll phases; clearing here keeps each phase's
    // samples apart.
    void start()
    {
        _lateness.clear();
        _last = -1;
        _clock.start();
        _timer.start();
    }
    void stop() { _timer.stop(); }

    struct Figures
    {
        double p50 = 0, p99 = 0, max = 0;
        qsizetype samples = 0;
    };
    Figures figures() const
    {
        std::vector<qint64> sorted = _lateness;
        std::sort(sorted.begin(), sorted.end());
        if (sorted.empty())
            return {};
        // Nearest rank by truncated index, converted from ns to ms: with 200 samples p50 reads
        // index 99, p99 reads size_t(0.99 * 199) = 197 and max reads 199. With no samples every
        // figure stays zero.
        const auto at = [&](double q) { return sorted[size_t(q * double(sorted.size() - 1))] / 1e6; };
        return {at(0.5), at(0.99), at(1.0), qsizetype(sorted.size())};
    }

private:
    QTimer _timer;
    QElapsedTimer _clock;
    qint64 _last = -1;
    std::vector<qint64> _lateness;
};

QString figuresText(const LoopProbe::Figures &f)
{
    return u"p50 %1 ms  p99 %2 ms  max %3 ms  (%4 ticks)"_s.arg(f.p50, 0, 'f', 2)
        .arg(f.p99, 0, 'f', 2)
        .arg(f.max, 0, 'f', 2)
        .arg(f.samples);
}

// A photo-like picture: a gradient, a few shapes and its number.
QImage photo(int width, int height, int seed)
{
    // Colours, shape positions and the printed number all follow from the seed, so every picture
    // differs and a rewrite gives the same one. Radii are multiples of a tenth of the width (48,
    // 96 or 144 px at 480 wide), and centres are taken modulo the size so they stay inside.
    QImage image(width, height, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, width, height);
    g.setColorAt(0, QColor::fromHsv((seed * 37) % 360, 180, 235));
    g.setColorAt(1, QColor::fromHsv((seed * 37 + 150) % 360, 220, 120));
    p.fillRect(image.rect(), g);
    p.setRenderHint(QPainter::Antialiasing);
    for (int k = 0; k < 6; ++k) {
        p.setBrush(QColor::fromHsv((seed * 13 + k * 60) % 360, 200, 220, 160));
        p.setPen(Qt::NoPen);
        const int r = (width / 10) * (1 + (seed + k) % 3);
        p.drawEllipse(QPoint((seed * 71 + k * 97) % width, (seed * 53 + k * 41) % height), r, r);
    }
    QFont font;
    font.setPixelSize(height / 5);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(image.rect(), Qt::AlignCenter, QString::number(seed));
    return image;
}

bool setModified(const QString &path, const QDateTime &when)
{
    QFile file(path);
    // The file must be open before its time can be set; false when either step fails, though the
    // fixture writer ignores the result.
    return file.open(QIODevice::ReadWrite) && file.setFileTime(when, QFileDevice::FileModificationTime);
}

// `count` small JPEGs in Pictures (and a few subfolders), `large` 50-megapixel ones among the
// newest, an empty Videos folder; written once.
bool makeFixture(const QString &home, int count, int large)
{
    // The fixture is reused only when this exact stamp is on disk; a new count, a new large count
    // or a new version tag forces a full rewrite.
    const QString stamp = u"count=%1 large=%2 v1\n"_s.arg(count).arg(large);
    QFile mark(home + u"/fixture.txt"_s);
    if (mark.open(QIODevice::ReadOnly) && QString::fromUtf8(mark.readAll()) == stamp)
        return true;
    mark.close();
    // Everything under home is deleted before the rewrite, so the fixture folder must hold nothing
    // else.
    QDir(home).removeRecursively();
    QDir root(home);
    if (!root.mkpath(u"Pictures"_s) || !root.mkpath(u"Videos"_s))
        return false;
    out() << "writing the fixture to " << home << " ..." << Qt::endl;
    QElapsedTimer clock;
    clock.start();
    const QDateTime now = QDateTime::currentDateTime();
    QList<int> small(count);
    std::iota(small.begin(), small.end(), 0);
    // Every tenth photo sits directly in Pictures, the others in "album N" with N = i / 500: i =
    // 1230 gives Pictures/./IMG_01230.jpg and i = 1234 gives Pictures/album 2/IMG_01234.jpg.
    const auto pathOf = [&](int i) -> QString {
        return home
            + u"/Pictures/%1/IMG_%2.jpg"_s.arg(i % 10 == 0 ? u"."_s : u"album %1"_s.arg(i / 500))
                  .arg(i, 5, 10, QChar(u'0'));
    };
    // The album folders are made once per block of 500 before the parallel writes. i + 1 is used
    // because i itself is a multiple of ten and would map to Pictures.
    for (int i = 0; i < count; i += 500)
        root.mkpath(QFileInfo(pathOf(i + 1)).path());
    // The small photos are written on the thread pool. Each is dated one minute older than the
    // last, starting ten minutes back, so index 0 is the newest.
    QtConcurrent::blockingMap(small, [&](int i) {
        const QString path = pathOf(i);
        photo(480, 360, i).save(path, "JPEG", 85);
        setModified(path, now.addSecs(-60LL * (i + 10)));
    });
    // Large photo k is dated 10 + 4k minutes and 30 s back: k = 0 falls between small photos 0 and
    // 1, and k = 1 between 4 and 5.
    for (int k = 0; k < large; ++k) {
        const QString path = home + u"/Pictures/PANO_%1.jpg"_s.arg(k);
        // 8192 x 6144: 50 megapixels.
        if (!photo(8192, 6144, 9000 + k).save(path, "JPEG", 85))
            return false;
        // Among the first cells, between the small ones.
        setModified(path, now.addSecs(-60LL * (10 + 4 * k) - 30));
        out() << "  large " << (k + 1) << "/" << large << Qt::endl;
    }
    out() << "fixture written in " << clock.elapsed() / 1000.0 << " s" << Qt::endl;
    // The stamp goes in last, truncating the old file, so a run cut short leaves no matching stamp
    // and the next run writes the fixture again.
    return mark.open(QIODevice::WriteOnly) && mark.write(stamp.toUtf8()) > 0;
}

// RecentTab takes a Vibrator; this one does nothing.
class NoVibrator : public Vibrator
{
public:
    void vibrate(std::chrono::milliseconds, int) override { }
};

// Every cell in view has its thumbnail.
bool visibleDone(const RecentTab &tab)
{
    // Cells are walked in order and the walk stops at the first one below the viewport, which
    // relies on cells running top to bottom. The tab counts as done when no visible cell lacks its
    // thumbnail.
    if (tab.isLoading() || tab.assets().isEmpty())
        return false;
    const QRectF view = tab.grid()->viewport()->rect();
    for (int i = 0; i < tab.assets().size(); ++i) {
        const QRectF cell = tab.cellRect(i);
        if (cell.top() > view.bottom())
            break;
        if (cell.intersects(view) && tab.thumbnailOf(tab.assets()[i].id).isNull())
            return false;
    }
    return true;
}

// Runs the loop until `done` holds (checked every 20 ms) or `limitMs` passes; false on time out.
bool runUntil(const std::function<bool()> &done, int limitMs)
{
    // Whichever timer fires first ends the loop: a true check exits with 0, the time limit with 1.
    // Since done() is only polled every 20 ms, the result can lag by up to 20 ms.
    QEventLoop loop;
    QTimer check;
    check.setInterval(20);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.exit(0);
    });
    QTimer::singleShot(limitMs, &loop, [&] { loop.exit(1); });
    check.start();
    return loop.exec() == 0;
}

void runFor(int ms)
{
    // The loop keeps serving events for the given time, so timers, painting and queued work go on,
    // unlike a sleep.
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

double median(std::vector<double> v)
{
    // v is taken by value, so the caller's vector stays unsorted. For an even size the upper
    // middle is used ({1, 2, 3, 4} gives 3), and empty gives 0.
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QCommandLineParser args;
    args.addHelpOption();
    args.addOption({u"count"_s, u"Small photos in Pictures."_s, u"n"_s, u"5000"_s});
    args.addOption({u"large"_s, u"50-megapixel photos among the newest."_s, u"n"_s, u"3"_s});
    args.addOption({u"rounds"_s, u"Rounds (idle, load, scroll each)."_s, u"n"_s, u"3"_s});
    args.addOption({u"idle-ms"_s, u"Length of the idle anchor."_s, u"ms"_s, u"3000"_s});
    args.addOption({u"scroll-ms"_s, u"Length of the scrolling phase (0: none)."_s, u"ms"_s, u"2000"_s});
    args.addOption(
        {u"fixture"_s, u"Folder of the fixture home."_s, u"dir"_s, QDir::tempPath() + u"/ferrybox_recent_bench"_s});
    args.process(app);
    const int count = args.value(u"count"_s).toInt();
    const int large = args.value(u"large"_s).toInt();
    // toInt gives 0 for text that is not a number; rounds is held at one or more.
    const int rounds = std::max(1, args.value(u"rounds"_s).toInt());
    const int idleMs = args.value(u"idle-ms"_s).toInt();
    const int scrollMs = args.value(u"scroll-ms"_s).toInt();
    const QString home = QDir(args.value(u"fixture"_s)).absolutePath();

    if (!makeFixture(home, count, large)) {
        out() << "FAIL: could not write the fixture in " << home << Qt::endl;
        return 1;
    }
    // These are set once the fixture exists and before any library is created, so whatever reads
    // HOME from then on sees the fixture folder.
    qputenv("HOME", QFile::encodeName(home));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home + u"/config"_s));

    AppTheme::light().apply(app);
    AppLocalizations::install(&app, &lookupAppLocalizations(AppLocale(u"en"_s)));
    QWidget window;
    window.resize(608, 800); // the picker's column
    auto *column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
    window.show();
    out() << "platform " << QGuiApplication::platformName() << ", " << count << " photos + " << large
          << " of 50 MP, window 608 x 800, " << QThread::idealThreadCount() << " cores" << Qt::endl;

    LoopProbe probe;
    std::vector<double> idleP99, loadP99, loadMax, idleMax, scrollP99, ratios, loadSeconds;
    for (int round = 1; round <= rounds; ++round) {
        auto *idle = new QLabel(u"idle"_s, &window);
        column->addWidget(idle);
        // The 300 ms pause lets the new label lay out and paint before the idle sample starts.
        runFor(300);
        probe.start();
        runFor(idleMs);
        probe.stop();
        const LoopProbe::Figures anchor = probe.figures();
        delete idle;

        // Every round builds a new library, store and tab, so no state carries over from earlier
        // rounds.
        const std::unique_ptr<PhotoLibrary> library = createSystemPhotoLibrary();
        SelectedFilesNotifier store;
        NoVibrator vibrator;
        QElapsedTimer clock;
        // The probe and the clock start before the tab is built, so construction counts towards
        // the load figures.
        probe.start();
        clock.start();
        auto *tab = new RecentTab(*library, store, vibrator, &window);
        column->addWidget(tab);
        qint64 gridAt = -1;
        const bool loaded = runUntil(
            [&] {
                // gridAt is the first poll that finds loading finished, so it is accurate to about
                // 20 ms. The whole load may take up to 180 000 ms.
                if (gridAt < 0 && !tab->isLoading())
                    gridAt = clock.elapsed();
                return visibleDone(*tab);
            },
            180000);
        const qint64 loadMs = clock.elapsed();
        probe.stop();
        const LoopProbe::Figures load = probe.figures();
        // The tab lists at most one page. With 5000 + 3 photos the expected count is the smaller
        // of 5003 and RecentTab::pageSize; a timeout or any other count fails the run.
        if (!loaded || tab->assets().size() != std::min(count + large, RecentTab::pageSize)) {
            out() << "FAIL: the tab showed " << tab->assets().size() << " assets, thumbnails "
                  << (loaded ? "done" : "not done") << Qt::endl;
            return 1;
        }

        LoopProbe::Figures scroll;
        if (scrollMs > 0) {
            // A steady fling through the grid: new cells come into view and decode.
            QScrollBar *bar = tab->grid()->verticalScrollBar();
            QTimer step;
            step.setInterval(16);
            // 40 px every 16 ms is about 2500 px/s. The scroll bar stops at its maximum, so a long
            // phase ends up at rest at the bottom.
            QObject::connect(&step, &QTimer::timeout, [bar] { bar->setValue(bar->value() + 40); });
            probe.start();
            step.start();
            runFor(scrollMs);
            step.stop();
            probe.stop();
            scroll = probe.figures();
        }
        delete tab;

        // Ratio of load to idle p99, or 0 when the idle p99 is zero: idle 0.5 ms and load 4 ms
        // give 8.
        const double ratio = anchor.p99 > 0 ? load.p99 / anchor.p99 : 0;
        out() << "round " << round << ": listed " << (count + large) << " files, grid after " << gridAt
              << " ms, visible thumbnails after " << loadMs << " ms" << Qt::endl;
        out() << "  idle   " << figuresText(anchor) << Qt::endl;
        out() << "  load   " << figuresText(load) << Qt::endl;
        if (scrollMs > 0)
            out() << "  scroll " << figuresText(scroll) << Qt::endl;
        idleP99.push_back(anchor.p99);
        idleMax.push_back(anchor.max);
        loadP99.push_back(load.p99);
        loadMax.push_back(load.max);
        // With scrolling off, the scroll figures stay zero.
        scrollP99.push_back(scroll.p99);
        ratios.push_back(ratio);
        loadSeconds.push_back(loadMs / 1000.0);
    }

    // Each figure is the median over rounds; the ratio is the median of the per-round ratios, not
    // the ratio of the medians.
    const double p99 = median(loadP99);
    out() << "\nmedians of " << rounds << " rounds:" << Qt::endl;
    out() << QString::asprintf("  load to visible thumbnails  %.2f s", median(loadSeconds)) << Qt::endl;
    out() << QString::asprintf("  lateness p99  idle %.2f ms  load %.2f ms  ratio %.2f", median(idleP99), p99,
                               median(ratios))
          << Qt::endl;
    out() << QString::asprintf("  lateness max  idle %.2f ms  load %.2f ms", median(idleMax), median(loadMax))
          << Qt::endl;
    if (scrollMs > 0)
        out() << QString::asprintf("  scrolling p99 %.2f ms (no goal)", median(scrollP99)) << Qt::endl;
    // If the idle median is already 8 ms or more, the verdict is marked. The exit code is 0 either
    // way; only a fixture or load failure returns 1.
    const bool anchorMissed = median(idleP99) >= 8;
    out() << "  goal: load p99 under 8 ms: " << (p99 < 8 ? "met" : "missed") << (anchorMissed ? " *" : "") << Qt::endl;
    if (anchorMissed)
        out() << "  * the idle anchor missed it too: the machine was too busy for the verdict to mean much" << Qt::endl;
    return 0;
}

// What a node tells its operator: Prometheus text and logfmt lines, which must parse and never
// name a share.
#include "relay_server/log_line.h"
#include "relay_server/relay_metrics.h"

#include <QRegularExpression>
#include <QTest>

namespace {

// sample name{labels} -> value, every line checked against the text format on the way.
QMap<QString, quint64> samples(const std::string &text)
{
    // A sample is a lower-case name, at most one label whose value is lower-case letters and
    // underscores, one space, then an unsigned integer, so negative, fractional or multi-label
    // samples fail.
    static const QRegularExpression sample(QStringLiteral(R"(^([a-z_]+)(\{[a-z_]+="[a-z_]+"\})? (\d+)$)"));
    // Only HELP lines and TYPE lines of counter or gauge are accepted as comments.
    static const QRegularExpression comment(QStringLiteral(R"(^# (HELP [a-z_]+ .+|TYPE [a-z_]+ (counter|gauge))$)"));
    QMap<QString, quint64> out;
    // Text that is empty or lacks a final newline gives an empty map, which the callers' isEmpty
    // checks catch.
    if (text.empty() || text.back() != '\n')
        return out;
    const QStringList lines = QString::fromStdString(text).split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        if (line.isEmpty())
            continue;
        if (comment.match(line).hasMatch())
            continue;
        const auto m = sample.match(line);
        if (!m.hasMatch()) {
            qWarning("not a sample: %s", qPrintable(line));
            // A single malformed line discards the whole result rather than returning the samples
            // parsed so far.
            return {};
        }
        // The key keeps the braces, so a labelled series is looked up as name{label="value"}.
        out.insert(m.captured(1) + m.captured(2), m.captured(3).toULongLong());
    }
    return out;
}

} // namespace

class TestRelayMetrics : public QObject
{
    Q_OBJECT

private slots:
    // The default of 99 in value() makes a missing series fail the comparison instead of reading
    // as 0.
    void countersMoveByWhatHappened()
    {
        RelayMetrics metrics;
        RelayMetrics::Gauges gauges;
        const auto before = samples(metrics.render(gauges));
        QVERIFY(!before.isEmpty());
        // Every reason is there from the start, so a rate over it never begins with a gap.
        QCOMPARE(before.value(QStringLiteral("ferrybox_relay_refused_total{reason=\"busy\"}"), 99), 0u);
        QCOMPARE(before.value(QStringLiteral("ferrybox_relay_refused_total{reason=\"draining\"}"), 99), 0u);

        for (int i = 0; i < 5; ++i)
            metrics.relayed(true, 1000);
        metrics.relayed(false, 17);
        metrics.refused(RelayMetrics::Refusal::Busy);
        metrics.refused(RelayMetrics::Refusal::Busy);
        metrics.refused(RelayMetrics::Refusal::UnknownShare);
        metrics.wrongAccessCode();
        metrics.tunnelRegistered();
        gauges.tunnels = 3;
        gauges.downloads = 2;
        gauges.draining = true;
        const auto after = samples(metrics.render(gauges));
        QCOMPARE(after.value(QStringLiteral("ferrybox_relay_relayed_requests_total{outcome=\"complete\"}")), 5u);
        QCOMPARE(after.value(QStringLiteral("ferrybox_relay_relayed_requests_total{outcome=\"cut\"}")), 1u);
        // Bytes of the cut request count too: 5 × 1000 + 17 = 5017.
        QCOMPARE(after.value(QStringLiteral("ferrybox_relay_relayed_bytes_total")), 5017u);
        QCOMPARE(after.value(QStringLiteral("ferrybox_relay_refused_total{reason=\"busy\"}")), 2u);
        QCOMPARE(after.value(QStringLiteral("ferrybox_relay_refused_total{reason=\"unknown_share\"}")), 1u);
        QCOMPARE(after.value(QStringLiteral("ferrybox_relay_refused_total{reason=\"offline\"}")), 0u);
        QCOMPARE(after.value(QStringLiteral("ferrybox_relay_wrong_access_codes_total")), 1u);
        QCOMPARE(after.value(QStringLiteral("ferrybox_relay_tunnels_registered_total")), 1u);
        QCOMPARE(after.value(QStringLiteral("ferrybox_relay_tunnels")), 3u);
        QCOMPARE(after.value(QStringLiteral("ferrybox_relay_downloads")), 2u);
        QCOMPARE(after.value(QStringLiteral("ferrybox_relay_draining")), 1u);
        // Activity must not add series: every labelled sample already exists in the first render.
        QCOMPARE(after.size(), before.size());
    }

    // A value is written bare unless it is empty or holds a space, =, a quote, a backslash or a
    // control byte. Quoted values escape the quote and the backslash, write a newline as \n and
    // other control bytes as \x hex.
    void logLines_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QByteArray>("written");
        QTest::addRow("plain") << QByteArray("complete") << QByteArray("v=complete");
        QTest::addRow("address") << QByteArray("2001:db8::1") << QByteArray("v=2001:db8::1");
        QTest::addRow("empty") << QByteArray("") << QByteArray("v=\"\"");
        QTest::addRow("space") << QByteArray("a b") << QByteArray("v=\"a b\"");
        QTest::addRow("equals") << QByteArray("a=b") << QByteArray("v=\"a=b\"");
        QTest::addRow("quote and backslash") << QByteArray("a\"b\\c") << QByteArray("v=\"a\\\"b\\\\c\"");
        QTest::addRow("newline") << QByteArray("a\nevent=forged") << QByteArray("v=\"a\\nevent=forged\"");
        QTest::addRow("control byte") << QByteArray("a\x01") << QByteArray("v=\"a\\x01\"");
    }

    // The line must start with a UTC timestamp to the millisecond and the event name. The added
    // fields follow in call order, so n=42 comes last.
    void logLines()
    {
        QFETCH(QByteArray, value);
        QFETCH(QByteArray, written);
        LogLine line("request");
        line.add("v", std::string_view(value.constData(), size_t(value.size()))).add("n", std::uint64_t(42));
        const QByteArray text = QByteArray::fromStdString(line.text());
        // One event, one line, fields in the order given after the time and the event.
        QVERIFY(!text.contains('\n'));
        QVERIFY2(QRegularExpression(QStringLiteral(R"(^ts=\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z event=request )"))
                     .match(QString::fromUtf8(text))
                     .hasMatch(),
                 text.constData());
        QVERIFY2(text.endsWith(QByteArray(" " + written + " n=42")), text.constData());
    }
};

QTEST_GUILESS_MAIN(TestRelayMetrics)
#include "tst_relay_metrics.moc"

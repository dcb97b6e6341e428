#pragma once

#include <QLibrary>
#include <QString>

// Reaches the fake library's test controls through the same loaded instance the binding uses.
class FakeVentra
{
public:
    explicit FakeVentra(const QString &path)
        : _lib(path)
    {
        _lib.load();
    }

    void setCode(const char *code) { call<void (*)(const char *)>("FakeVentraSetCode")(code); }
    void setProgress(const char *p) { call<void (*)(const char *)>("FakeVentraSetProgress")(p); }
    // What the receiving session answers; both starts answer the one start result.
    void setReceiveCode(const char *code) { call<void (*)(const char *)>("FakeVentraSetReceiveCode")(code); }
    void setReceiveProgress(const char *p) { call<void (*)(const char *)>("FakeVentraSetReceiveProgress")(p); }
    void setStartResult(int r) { call<void (*)(int)>("FakeVentraSetStartResult")(r); }
    // What VentraCheckRelay answers; the tunnel address it was last asked about.
    void setCheck(const char *answer) { call<void (*)(const char *)>("FakeVentraSetCheck")(answer); }
    QString checkedTunnel()
    {
        char *text = call<char *(*)()>("FakeVentraCheckedTunnel")();
        const QString s = QString::fromUtf8(text);
        std::free(text);
        return s;
    }
    void setCodeAfter(int polls) { call<void (*)(int)>("FakeVentraSetCodeAfter")(polls); }
    int polls() { return call<int (*)()>("FakeVentraPolls")(); }
    int liveTexts() { return call<int (*)()>("FakeVentraLiveTexts")(); }
    QStringList takeLog()
    {
        char *text = call<char *(*)()>("FakeVentraTakeLog")();
        const QString s = QString::fromUtf8(text);
        std::free(text);
        return s.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private:
    template<typename Fn> Fn call(const char *name) { return reinterpret_cast<Fn>(_lib.resolve(name)); }
    QLibrary _lib;
};

// A stand-in tunnel library for tests: records what it is told, answers what it is set to.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#if defined(_WIN32)
// Each export has C linkage and default visibility, so a loader finds it by its plain name, as the
// control header does through QLibrary::resolve.
#define FAKE_EXPORT extern "C" __declspec(dllexport)
#else
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {
// lock guards the log and the answer strings. record takes it itself, so a function must not hold
// it while recording.
std::mutex lock;
// One line per recorded call, each ended by a newline, kept until FakeVentraTakeLog empties it.
std::string log;
std::string code;
// VentraProgress returns this text unchanged until FakeVentraSetProgress replaces it.
std::string progress = "[]";
// The receiving session's, apart from the share's.
std::string receiveCode;
std::string receiveProgress = "[]";
// VentraCheckRelay returns this JSON text until FakeVentraSetCheck replaces it.
std::string checkAnswer = "{\"link\":{\"registered\":true,\"version\":2,\"address\":\"\",\"failures\":0}}";
std::string checkedTunnel;
int startResult = 0;
int codeAfter = 0; // polls answered "" before the code
// Counts VentraCurrentCode calls since the last FakeVentraSetCodeAfter; VentraReceiveCode does not
// add to it.
int polls = 0;
std::atomic<int> frees{0};
// live goes up with each copy and down with each VentraFree, so it is the number of handed-out
// texts not yet given back; frees only ever goes up.
std::atomic<int> live{0};

// Each text the Ventra exports hand out comes from here, malloc'd with its terminating NUL, for
// the caller to give back through VentraFree.
char *copy(const std::string &s)
{
    char *out = static_cast<char *>(std::malloc(s.size() + 1));
    std::memcpy(out, s.c_str(), s.size() + 1);
    ++live;
    return out;
}

void record(const std::string &line)
{
    std::lock_guard<std::mutex> g(lock);
    log += line;
    log += '\n';
}
} // namespace

#ifndef FAKE_NO_START
// Compiling with FAKE_NO_START leaves this and VentraCurrentCode out of the library.
FAKE_EXPORT int32_t VentraStart(const char *tunnel, const char *c, const char *device, const char *lan,
                                const char *items)
{
    // Logs the arguments space-separated in call order, so a test compares one line such as "start
    // T C D L I".
    record(std::string("start ") + tunnel + ' ' + c + ' ' + device + ' ' + lan + ' ' + items);
    return startResult;
}
FAKE_EXPORT char *VentraCurrentCode()
{
    std::lock_guard<std::mutex> g(lock);
    // A code from the environment lets a whole program run against this fake.
    const char *fromEnv = std::getenv("FAKE_VENTRA_CODE");
    // The environment value counts only while no code has been set. With codeAfter 2, polls one
    // and two answer "" and poll three answers the code.
    const std::string answer = code.empty() && fromEnv ? std::string(fromEnv) : code;
    return copy(++polls > codeAfter ? answer : std::string());
}
#endif
FAKE_EXPORT char *VentraProgress()
{
    std::lock_guard<std::mutex> g(lock);
    return copy(progress);
}
#ifndef FAKE_NO_CHECK
// The second argument is ignored; only the tunnel is kept, for FakeVentraCheckedTunnel.
FAKE_EXPORT char *VentraCheckRelay(const char *tunnel, int32_t)
{
    std::lock_guard<std::mutex> g(lock);
    checkedTunnel = tunnel;
    return copy(checkAnswer);
}
#endif
FAKE_EXPORT int32_t VentraUpdateFiles(const char *items)
{
    record(std::string("files ") + items);
    return 0;
}
FAKE_EXPORT int32_t VentraUpdateLan(const char *lan)
{
    record(std::string("lan ") + lan);
    return 0;
}
FAKE_EXPORT void VentraStop() { record("stop"); }
FAKE_EXPORT int32_t VentraReceiveStart(const char *tunnel, const char *c, const char *device, const char *lan)
{
    record(std::string("receive start ") + tunnel + ' ' + c + ' ' + device + ' ' + lan);
    return startResult;
}
FAKE_EXPORT char *VentraReceiveCode()
{
    std::lock_guard<std::mutex> g(lock);
    const char *fromEnv = std::getenv("FAKE_VENTRA_CODE");
    // Unlike VentraCurrentCode, no poll count holds this answer back.
    return copy(receiveCode.empty() && fromEnv ? std::string(fromEnv) : receiveCode);
}
FAKE_EXPORT char *VentraReceiveProgress()
{
    std::lock_guard<std::mutex> g(lock);
    return copy(receiveProgress);
}
FAKE_EXPORT void VentraReceiveStop() { record("receive stop"); }
FAKE_EXPORT void VentraFree(char *text)
{
    // Counts every call, including ones for texts that copy did not make.
    ++frees;
    --live;
    std::free(text);
}
#ifndef FAKE_NO_LAN_PROGRESS
FAKE_EXPORT void VentraLanProgress(int32_t id, int64_t offset, int64_t length)
{
    record("piece " + std::to_string(id) + ' ' + std::to_string(offset) + ' ' + std::to_string(length));
}
#endif

// Test controls.
FAKE_EXPORT void FakeVentraSetCode(const char *c)
{
    std::lock_guard<std::mutex> g(lock);
    code = c;
}
FAKE_EXPORT void FakeVentraSetProgress(const char *p)
{
    std::lock_guard<std::mutex> g(lock);
    progress = p;
}
FAKE_EXPORT void FakeVentraSetReceiveCode(const char *c)
{
    std::lock_guard<std::mutex> g(lock);
    receiveCode = c;
}
FAKE_EXPORT void FakeVentraSetReceiveProgress(const char *p)
{
    std::lock_guard<std::mutex> g(lock);
    receiveProgress = p;
}
FAKE_EXPORT void FakeVentraSetCheck(const char *answer)
{
    std::lock_guard<std::mutex> g(lock);
    checkAnswer = answer;
}
// Allocated outside copy, so live does not change and the caller releases it with std::free, not
// VentraFree.
FAKE_EXPORT char *FakeVentraCheckedTunnel()
{
    std::lock_guard<std::mutex> g(lock);
    char *text = static_cast<char *>(std::malloc(checkedTunnel.size() + 1));
    std::memcpy(text, checkedTunnel.c_str(), checkedTunnel.size() + 1);
    return text;
}
FAKE_EXPORT void FakeVentraSetStartResult(int32_t r) { startResult = r; }
FAKE_EXPORT void FakeVentraSetCodeAfter(int32_t n)
{
    std::lock_guard<std::mutex> g(lock);
    codeAfter = n;
    // Resetting polls makes the delay count from this call.
    polls = 0;
}
FAKE_EXPORT int FakeVentraPolls()
{
    std::lock_guard<std::mutex> g(lock);
    return polls;
}
FAKE_EXPORT char *FakeVentraTakeLog()
{
    std::lock_guard<std::mutex> g(lock);
    std::string out;
    // The swap leaves log empty, so each take returns only the lines recorded since the previous
    // take.
    out.swap(log);
    char *text = static_cast<char *>(std::malloc(out.size() + 1));
    std::memcpy(text, out.c_str(), out.size() + 1);
    return text;
}
FAKE_EXPORT int FakeVentraLiveTexts() { return live; }

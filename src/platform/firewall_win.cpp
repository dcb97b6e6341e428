// Windows Firewall through its COM interface (INetFwPolicy2): whether inbound connections to this
// program are allowed on the current profile, and a rule that allows them, added by netsh behind
// the system's elevation prompt.
#include "platform/firewall.h"

#include <windows.h>

#include <netfw.h>
#include <objbase.h>
#include <oleauto.h>
#include <shellapi.h>

#include <string>

namespace {

// Declared here: not every SDK's uuid library carries the firewall's identifiers.
constexpr GUID clsidNetFwPolicy2 = {0xe2b3c97f, 0x6ae1, 0x41ac, {0x81, 0x7a, 0xf6, 0xf9, 0x21, 0x66, 0xd7, 0xdd}};
constexpr GUID iidNetFwPolicy2 = {0x98325047, 0xc671, 0x4174, {0x8d, 0x81, 0xde, 0xfc, 0xd3, 0xf0, 0x31, 0x86}};
constexpr GUID iidNetFwRule = {0xaf230d27, 0xbaba, 0x4e42, {0xac, 0xed, 0xf5, 0x24, 0xf2, 0x2c, 0xfc, 0xe2}};
constexpr GUID iidEnumVariant = {0x00020404, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// One COM reference, released at the end of its scope.
template<typename T> class ComRef
{
public:
    ComRef() = default;
    ComRef(const ComRef &) = delete;
    ComRef &operator=(const ComRef &) = delete;
    ~ComRef()
    {
        if (_p)
            _p->Release();
    }
    // Handed to a COM getter that fills the pointer; the reference it receives is released by the
    // destructor.
    T **out() { return &_p; }
    // The same slot as void**, for QueryInterface and CoCreateInstance.
    void **outVoid() { return reinterpret_cast<void **>(&_p); }
    T *operator->() const { return _p; }
    T &operator*() const { return *_p; }
    explicit operator bool() const { return _p != nullptr; }

private:
    T *_p = nullptr;
};

// COM on this (pool) thread for the length of one call.
struct ComScope
{
    // Kept so that only a successful initialisation, S_FALSE included, is balanced by
    // CoUninitialize; a thread already in another apartment fails here and is left alone.
    HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ~ComScope()
    {
        if (SUCCEEDED(hr))
            CoUninitialize();
    }
};

// Grows the buffer until the whole path fits: a truncated result returns the buffer's full size,
// so 260 becomes 520, and so on; an empty string means the query failed.
std::wstring programPath()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
        if (n == 0)
            return {};
        // n equal to the size means the path was cut off.
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

// None: no enabled inbound rule for this program applies to the profiles asked about.
enum class RuleAnswer { None, Allowed, Blocked };

// What the enabled inbound rules for this program say on the given profiles; a block wins,
// as it does in the firewall.
RuleAnswer rulesFor(INetFwPolicy2 &policy, long profiles, const std::wstring &program)
{
    ComRef<INetFwRules> rules;
    if (FAILED(policy.get_Rules(rules.out())) || !rules)
        return RuleAnswer::None;
    ComRef<IUnknown> enumerator;
    if (FAILED(rules->get__NewEnum(enumerator.out())) || !enumerator)
        return RuleAnswer::None;
    ComRef<IEnumVARIANT> items;
    if (FAILED(enumerator->QueryInterface(iidEnumVariant, items.outVoid())) || !items)
        return RuleAnswer::None;
    RuleAnswer answer = RuleAnswer::None;
    VARIANT item;
    VariantInit(&item);
    ULONG fetched = 0;
    // Next gives S_FALSE once the rules run out.
    while (items->Next(1, &item, &fetched) == S_OK && fetched == 1) {
        ComRef<INetFwRule> rule;
        if (item.vt == VT_DISPATCH && item.pdispVal)
            item.pdispVal->QueryInterface(iidNetFwRule, rule.outVoid());
        // Clears the dispatch reference held by the variant; rule keeps its own from
        // QueryInterface.
        VariantClear(&item);
        if (!rule)
            continue;
        BSTR application = nullptr;
        // Windows paths compare without regard to case.
        const bool ours = SUCCEEDED(rule->get_ApplicationName(&application)) && application
            && _wcsicmp(application, program.c_str()) == 0;
        SysFreeString(application);
        if (!ours)
            continue;
        NET_FW_RULE_DIRECTION direction = NET_FW_RULE_DIR_OUT;
        NET_FW_ACTION action = NET_FW_ACTION_BLOCK;
        VARIANT_BOOL enabled = VARIANT_FALSE;
        long ruleProfiles = 0;
        if (FAILED(rule->get_Direction(&direction)) || FAILED(rule->get_Action(&action))
            || FAILED(rule->get_Enabled(&enabled)) || FAILED(rule->get_Profiles(&ruleProfiles)))
            continue;
        // Profiles are bit masks: a rule for private only matches when private is among the
        // current profiles, e.g. private plus public.
        if (direction != NET_FW_RULE_DIR_IN || enabled == VARIANT_FALSE || !(ruleProfiles & profiles))
            continue;
        // One block rule settles it, whatever allow rules came before.
        if (action == NET_FW_ACTION_BLOCK)
            return RuleAnswer::Blocked;
        answer = RuleAnswer::Allowed;
    }
    return answer;
}

class WindowsFirewall : public Firewall
{
public:
    // The verdict is about this program's rules, so port and adapter are not used.
    FirewallVerdict check(quint16, const QString &) const override
    {
        FirewallVerdict verdict;
        const ComScope com;
        ComRef<INetFwPolicy2> policy;
        if (FAILED(
                CoCreateInstance(clsidNetFwPolicy2, nullptr, CLSCTX_INPROC_SERVER, iidNetFwPolicy2, policy.outVoid()))
            || !policy)
            return verdict;
        long profiles = 0;
        // A mask of every profile in force; several at once when adapters sit on different
        // networks.
        if (FAILED(policy->get_CurrentProfileTypes(&profiles)))
            return verdict;
        bool filtering = false;
        bool blockAll = false;
        // Filtering holds if any active profile has the firewall on; blockAll if any of those also
        // refuses all inbound traffic.
        for (const NET_FW_PROFILE_TYPE2 profile :
             {NET_FW_PROFILE2_DOMAIN, NET_FW_PROFILE2_PRIVATE, NET_FW_PROFILE2_PUBLIC}) {
            if (!(profiles & profile))
                continue;
            VARIANT_BOOL enabled = VARIANT_FALSE;
            if (SUCCEEDED(policy->get_FirewallEnabled(profile, &enabled)) && enabled != VARIANT_FALSE) {
                filtering = true;
                VARIANT_BOOL all = VARIANT_FALSE;
                if (SUCCEEDED(policy->get_BlockAllInboundTraffic(profile, &all)) && all != VARIANT_FALSE)
                    blockAll = true;
            }
        }
        // No active profile filters, so nothing stops inbound connections.
        if (!filtering) {
            verdict.state = FirewallVerdict::State::Open;
            return verdict;
        }
        const std::wstring program = programPath();
        // Without the program's path no rule can be matched to it.
        const RuleAnswer rules = program.empty() ? RuleAnswer::None : rulesFor(*policy, profiles, program);
        // An allow rule counts only while no active profile blocks all inbound traffic.
        if (rules == RuleAnswer::Allowed && !blockAll) {
            verdict.state = FirewallVerdict::State::Open;
            return verdict;
        }
        verdict.state = FirewallVerdict::State::Blocked;
        // A rule of our own is no use against "block all" or a block rule the user made.
        verdict.canAllow = rules == RuleAnswer::None && !blockAll && !program.empty();
        return verdict;
    }

    bool allow() override
    {
        const std::wstring program = programPath();
        // A quote in the path would end the program argument early, so such a path is refused.
        if (program.empty() || program.find(L'"') != std::wstring::npos)
            return false;
        const std::wstring parameters =
            L"advfirewall firewall add rule name=\"Ferrybox\" dir=in action=allow profile=private enable=yes "
            L"program=\""
            + program + L"\"";
        SHELLEXECUTEINFOW info = {};
        info.cbSize = sizeof info;
        // Keeps the process handle so the result of netsh can be waited for.
        info.fMask = SEE_MASK_NOCLOSEPROCESS;
        info.lpVerb = L"runas"; // the system's elevation prompt; declining it ends here
        info.lpFile = L"netsh.exe";
        info.lpParameters = parameters.c_str();
        info.nShow = SW_HIDE;
        // The handle can be null even when the launch succeeded.
        if (!ShellExecuteExW(&info) || !info.hProcess)
            return false;
        // Starts as a failure: a wait that times out after 60 s or fails leaves it at 1.
        DWORD code = 1;
        if (WaitForSingleObject(info.hProcess, 60000) == WAIT_OBJECT_0)
            GetExitCodeProcess(info.hProcess, &code);
        CloseHandle(info.hProcess);
        // netsh exits with 0 once the rule was added.
        return code == 0;
    }
};

} // namespace

std::unique_ptr<Firewall> createSystemFirewall() { return std::make_unique<WindowsFirewall>(); }

// Balloons of NOTIFYICON_VERSION_4 need Vista's declarations.
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif

#include "platform/desktop_notifier.h"

#include <windows.h>

#include <shellapi.h>

#include <algorithm>

namespace {

// The icon reports its events to its window with this message.
constexpr UINT trayMessage = WM_APP + 0x46;
constexpr UINT iconId = 1;
constexpr wchar_t windowClass[] = L"FerryboxDesktopNotifier";

// Copies at most cap - 1 UTF-16 units and the terminator, never half of a surrogate pair.
template<std::size_t cap> void copyText(wchar_t (&to)[cap], const QString &text)
{
    qsizetype n = std::min<qsizetype>(text.size(), qsizetype(cap) - 1);
    if (n > 0 && n < text.size() && text.at(n - 1).isHighSurrogate())
        --n;
    text.left(n).toWCharArray(to);
    to[n] = L'\0';
}

} // namespace

struct WindowsDesktopNotifier::State
{
    HWND window = nullptr;
    bool iconShown = false;

    NOTIFYICONDATAW iconData(UINT flags) const
    {
        NOTIFYICONDATAW data{};
        data.cbSize = sizeof data;
        data.hWnd = window;
        data.uID = iconId;
        data.uFlags = flags;
        return data;
    }

    // Gone as soon as the notice is: a tray icon the user never asked for should not linger.
    void removeIcon()
    {
        if (!iconShown)
            return;
        NOTIFYICONDATAW data = iconData(0);
        ::Shell_NotifyIconW(NIM_DELETE, &data);
        iconShown = false;
    }

    static LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (message == trayMessage) {
            auto *state = reinterpret_cast<State *>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
            // With NOTIFYICON_VERSION_4 the event is in the low word.
            switch (LOWORD(lParam)) {
            case NIN_BALLOONTIMEOUT:
            case NIN_BALLOONUSERCLICK:
            case NIN_BALLOONHIDE:
                if (state)
                    state->removeIcon();
                break;
            default: break;
            }
            return 0;
        }
        return ::DefWindowProcW(hwnd, message, wParam, lParam);
    }
};

WindowsDesktopNotifier::WindowsDesktopNotifier()
    : _state(std::make_unique<State>())
{
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW cls{};
    cls.cbSize = sizeof cls;
    cls.lpfnWndProc = &State::windowProc;
    cls.hInstance = instance;
    cls.lpszClassName = windowClass;
    // A second notifier finds the class registered already; that is fine.
    ::RegisterClassExW(&cls);
    // A message-only window: it receives the icon's events and is never shown. Qt's event loop
    // dispatches its messages like those of any window of the UI thread.
    _state->window = ::CreateWindowExW(0, windowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
    if (_state->window)
        ::SetWindowLongPtrW(_state->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(_state.get()));
}

WindowsDesktopNotifier::~WindowsDesktopNotifier()
{
    _state->removeIcon();
    if (_state->window) {
        ::SetWindowLongPtrW(_state->window, GWLP_USERDATA, 0);
        ::DestroyWindow(_state->window);
    }
}

void WindowsDesktopNotifier::show(const QString &title, const QString &body)
{
    if (!_state->window)
        return;
    NOTIFYICONDATAW data = _state->iconData(NIF_ICON | NIF_TIP | NIF_MESSAGE | NIF_INFO | NIF_SHOWTIP);
    data.uCallbackMessage = trayMessage;
    // The program's own icon (its first icon resource), else the system's application icon.
    data.hIcon = ::LoadIconW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1));
    if (!data.hIcon)
        data.hIcon = ::LoadIconW(nullptr, MAKEINTRESOURCEW(32512)); // IDI_APPLICATION
    copyText(data.szTip, QStringLiteral("Ferrybox"));
    copyText(data.szInfoTitle, title);
    copyText(data.szInfo, body);
    // Quiet hours and presentations are respected: the notice is simply not shown then.
    data.dwInfoFlags = NIIF_INFO | NIIF_RESPECT_QUIET_TIME;

    if (_state->iconShown) {
        ::Shell_NotifyIconW(NIM_MODIFY, &data);
        return;
    }
    // Fails without a taskbar (no Explorer running): then nothing is shown.
    if (!::Shell_NotifyIconW(NIM_ADD, &data))
        return;
    _state->iconShown = true;
    data.uVersion = NOTIFYICON_VERSION_4;
    ::Shell_NotifyIconW(NIM_SETVERSION, &data);
}

std::unique_ptr<DesktopNotifier> createSystemDesktopNotifier() { return std::make_unique<WindowsDesktopNotifier>(); }

#include "cardtool/FieldWatch.h"

namespace {

std::wstring Now() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    wchar_t text[16];
    swprintf(text, 16, L"%02u:%02u:%02u.%03u", now.wHour, now.wMinute, now.wSecond,
             now.wMilliseconds);
    return text;
}

// The message-only window the monitor posts to, destroyed on every path.
class CMessageWindow {
public:
    CMessageWindow()
        : m_window(CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                   GetModuleHandleW(nullptr), nullptr)) {}
    ~CMessageWindow() { DestroyWindow(m_window); }
    CMessageWindow(const CMessageWindow&) = delete;
    CMessageWindow& operator=(const CMessageWindow&) = delete;
    HWND Get() const { return m_window; }

private:
    const HWND m_window;
};

} // namespace

const wchar_t* CardTypeText(WORD type) {
    return CardTypeName(type)[0] != L'\0' ? CardTypeName(type) : L"unknown card";
}

std::wstring Hex(const std::vector<BYTE>& bytes) {
    std::vector<wchar_t> text(bytes.size() * 2 + 1);
    BytesToHex(bytes.data(), bytes.size(), text.data());
    return text.data();
}

void WatchField(CACR120Base& reader, int count, HANDLE stop,
                const std::function<void(const std::wstring&)>& print) {
    CMessageWindow messages;
    const HWND window = messages.Get();
    if (window == nullptr) {
        throw CSystemException(HRESULT_FROM_WIN32(GetLastError()), SOURCE_READER);
    }
    // Without its monitor the watch would wait for events that never come.
    if (!reader.StartMonitor(window, WM_CARD_EVENT)) {
        throw CSystemException(HRESULT_FROM_WIN32(GetLastError()), SOURCE_READER);
    }
    std::wstring lastCard = L"-";
    for (int events = 0; count < 0 || events < count;) {
        if (MsgWaitForMultipleObjects(1, &stop, FALSE, INFINITE, QS_ALLINPUT) == WAIT_OBJECT_0) {
            break;
        }
        MSG message;
        while ((count < 0 || events < count) && PeekMessageW(&message, window, 0, 0, PM_REMOVE)) {
            if (message.message != WM_CARD_EVENT) {
                continue;
            }
            if (LOBYTE(message.wParam) != 0) {
                std::wstring serial = L"?";
                try {
                    CCardSession session(reader);
                    reader.GetSerialNumber();
                    serial = Hex(reader.Data());
                } catch (const ICOMSrvException&) {
                    // Gone already: the removal follows.
                }
                lastCard = std::wstring(CardTypeText(HIWORD(message.wParam))) + L"  " + serial;
                print(Now() + L"  arrived  " + lastCard);
            } else {
                print(Now() + L"  removed  " + lastCard);
            }
            ++events;
        }
    }
    reader.Disconnect();
}

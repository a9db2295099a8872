#include "capi/Status.h"

#include "readerkit/errors/MessageTables.h"
#include "readerkit/readerkit.h"

#include <algorithm>
#include <climits>
#include <cwchar>
#include <new>

namespace {

// Statuses from -32768 to -1 are taken as driver codes. An HRESULT such as 0x80004005 is
// -2147467259, far below, and goes to the system's text.
const int32_t kDriverLowest = SHRT_MIN;

// The calling thread's last failure and the kit's detail of it: plain data,
// so that a thread's copy needs no destructor.
thread_local CLastFailure t_lastFailure = {RK_OK, {}};

void RememberFailure(int32_t status, const CSharedText& detail) noexcept {
    t_lastFailure.status = status;
    const wchar_t* text = detail.c_str();
    const size_t length = std::min(std::wcslen(text), std::size(t_lastFailure.detail) - 1);
    std::wmemcpy(t_lastFailure.detail, text, length);
    t_lastFailure.detail[length] = L'\0';
}

std::wstring SystemText(int32_t status, bool russian) {
    wchar_t text[512];
    const DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    DWORD length = 0;
    if (russian) {
        length =
            FormatMessageW(flags, nullptr, DWORD(status), MAKELANGID(LANG_RUSSIAN, SUBLANG_DEFAULT),
                           text, DWORD(std::size(text)), nullptr);
    }
    // Also reached when the system has no Russian text for the code; language 0 then lets it
    // choose one.
    if (length == 0) {
        length =
            FormatMessageW(flags, nullptr, DWORD(status), 0, text, DWORD(std::size(text)), nullptr);
    }
    // Makes "Access is denied.\r\n" into "Access is denied", like the own messages, which have no
    // full stop.
    while (length > 0 && (text[length - 1] == L'\n' || text[length - 1] == L'\r' ||
                          text[length - 1] == L' ' || text[length - 1] == L'.')) {
        --length;
    }
    if (length > 0) {
        return std::wstring(text, length);
    }
    wchar_t code[64];
    std::swprintf(code, std::size(code), russian ? L"Ошибка 0x%08X" : L"Error 0x%08X",
                  unsigned(status));
    return code;
}

} // namespace

namespace {

int32_t StatusOfCurrentException(CSharedText& detail) noexcept {
    try {
        throw;
    } catch (const CStatusError& error) {
        return error.status;
    } catch (const CACR120Exception& error) {
        return error.GetDriverCode();
    } catch (const CCodedException& error) {
        detail = error.GetDetail();
        return RK_KIT_ERROR + int32_t(error.GetKitCode());
    } catch (const CMifareException& error) {
        return RK_MIFARE_ERROR + int32_t(error.GetMifareCode());
    } catch (const ICOMSrvException& error) {
        return int32_t(error.GetCode());
    } catch (const CHResultException& error) {
        return int32_t(error.GetCode());
    } catch (const std::bad_alloc&) {
        return RK_E_OUT_OF_MEMORY;
    } catch (...) {
        return RK_E_UNEXPECTED;
    }
}

} // namespace

int32_t CurrentExceptionStatus() noexcept {
    CSharedText detail;
    const int32_t status = StatusOfCurrentException(detail);
    RememberFailure(status, detail);
    return status;
}

void ForgetLastFailure() noexcept {
    t_lastFailure.status = RK_OK;
    t_lastFailure.detail[0] = L'\0';
}

CLastFailure LastFailure() noexcept {
    return t_lastFailure;
}

void RestoreLastFailure(const CLastFailure& failure) noexcept {
    t_lastFailure = failure;
}

void RememberStatus(int32_t status) noexcept {
    RememberFailure(status, CSharedText());
}

std::wstring FailureDetail(const CLastFailure& failure, int32_t status) {
    if (status == RK_OK || status != failure.status || failure.detail[0] == L'\0') {
        return std::wstring();
    }
    return L": " + std::wstring(failure.detail);
}

std::wstring StatusText(int32_t status) {
    const bool russian = ThreadUsesRussian();
    if (const wchar_t* own = InterfaceStatusText(status, russian)) {
        return own;
    }
    if (status < 0 && status >= kDriverLowest) {
        return DriverErrorMessage(INT16(status));
    }
    // A status in the kit's or the Mifare layer's range whose code is in no
    // table is named as given: nothing of the kit's answered it.
    if (status >= RK_KIT_ERROR && status < RK_MIFARE_ERROR &&
        IsKitErrorCode(status - RK_KIT_ERROR)) {
        return KitErrorText(status - RK_KIT_ERROR, russian);
    }
    if (status >= RK_MIFARE_ERROR && status < RK_MIFARE_ERROR + RK_KIT_ERROR &&
        IsMifareErrorCode(status - RK_MIFARE_ERROR)) {
        return MifareErrorText(status - RK_MIFARE_ERROR, russian);
    }
    if (status > 0) {
        return (russian ? L"Неизвестный код состояния " : L"Unknown status ") +
               std::to_wstring(status);
    }
    return SystemText(status, russian);
}

#include "readerkit/reader/PcscKeyLayout.h"

#include "readerkit/win32/Handles.h"

#include <iterator>
#include <map>

namespace {

// Most readers: slot 0 in volatile memory. A maker's readers with key
// numbers 0-79 in EEPROM and 80-159 in RAM: the first RAM one. Readers that
// take the key type as LOAD KEYS's key number and log in with key number 1.
// Readers with non-volatile memory only: slot 0 there.
const CPcscKeyLayout kLayouts[] = {
    {0x00, 0x00, 0x00, false, L"volatile key 0"},
    {0x00, 0x50, 0x50, false, L"volatile key 80"},
    {0x00, 0x00, 0x01, true, L"volatile key by type, login with key 1"},
    {0x20, 0x00, 0x00, false, L"non-volatile key 0"},
};

struct CRemembered {
    CCriticalSection lock;
    std::map<std::wstring, int> layouts;
};

CRemembered& Remembered() {
    static CRemembered remembered;
    return remembered;
}

} // namespace

size_t PcscKeyLayoutCount() {
    return std::size(kLayouts);
}

const CPcscKeyLayout& PcscKeyLayoutAt(size_t index) {
    return kLayouts[index];
}

int RememberedPcscKeyLayout(const std::wstring& readerName) {
    CRemembered& remembered = Remembered();
    CScopedLock lock(remembered.lock);
    const auto found = remembered.layouts.find(readerName);
    return found == remembered.layouts.end() ? -1 : found->second;
}

void RememberPcscKeyLayout(const std::wstring& readerName, int index) {
    CRemembered& remembered = Remembered();
    CScopedLock lock(remembered.lock);
    try {
        remembered.layouts[readerName] = index;
    } catch (...) {
        // Not remembered: it is found again next time.
    }
}

void ForgetPcscKeyLayouts() {
    CRemembered& remembered = Remembered();
    CScopedLock lock(remembered.lock);
    remembered.layouts.clear();
}

#include "readerkit/reader/ACR120Base.h"

#include "readerkit/errors/KitExceptions.h"
#include "readerkit/monitor/MonThread.h"
#include "readerkit/reader/ACR120Dll.h"
#include "readerkit/reader/ACR120UDll.h"
#include "readerkit/reader/DriverLibrary.h"
#include "readerkit/reader/PcscApi.h"
#include "readerkit/reader/PcscBus.h"
#include "readerkit/reader/PcscLibrary.h"
#include "readerkit/reader/ReaderBus.h"
#include "readerkit/win32/Handles.h"

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <new>

namespace {

[[noreturn]] void ThrowKitError(LONG code) {
    throw CCodedException(code, SOURCE_READER);
}

// "USB" or "COM" in any case, then a digit 1-8, and nothing after it.
bool MatchesPortName(const std::wstring& name, const wchar_t* prefix) {
    // The length test comes first so that the four indexes stay in range. Only the name is folded,
    // so the prefix must be upper case: "usb3" matches L"USB", while "COM10" has five characters
    // and fails.
    return name.size() == 4 && std::towupper(name[0]) == prefix[0] &&
           std::towupper(name[1]) == prefix[1] && std::towupper(name[2]) == prefix[2] &&
           name[3] >= L'1' && name[3] <= L'8';
}

// "PCSC:" exactly, then the reader's name.
bool IsPcscPortName(const std::wstring& name) {
    // The name must be longer than the prefix: a bare "PCSC:" names no reader, and SetPort gives
    // it no bus.
    return name.size() > pcsc::PORT_PREFIX_LENGTH &&
           name.compare(0, pcsc::PORT_PREFIX_LENGTH, pcsc::PORT_PREFIX) == 0;
}

// Creates a driver binding: E_UNEXPECTED when it cannot be created.
template <class Binding> std::unique_ptr<Binding> MakeBinding() {
    std::unique_ptr<Binding> binding(new (std::nothrow) Binding());
    if (!binding) {
        CheckHResult(E_UNEXPECTED, SOURCE_READER);
    }
    return binding;
}

} // namespace

void BytesToHex(const BYTE* bytes, size_t count, wchar_t* text) {
    static const wchar_t kDigits[] = L"0123456789ABCDEF";
    for (size_t i = 0; i < count; ++i) {
        // The high half goes first: 0x3A gives '3' and then 'A'. A count of 0 writes just the
        // ending zero.
        text[2 * i] = kDigits[bytes[i] >> 4];
        text[2 * i + 1] = kDigits[bytes[i] & 0x0F];
    }
    text[2 * count] = L'\0';
}

CACR120Base::CACR120Base() {
    m_lock = std::make_unique<CCriticalSection>();
    // An empty name selects no bus, so this can run before the bindings exist; a PC/SC name would
    // dereference them.
    SetPort(nullptr);
    m_monitor = std::make_unique<CMonThread>(this);

    m_serialDriver = MakeBinding<CACR120Dll>();
    m_usbDriver = MakeBinding<CACR120UDll>();
    m_pcscLibrary = MakeBinding<CPcscLibrary>();
    m_serialBus = MakeSerialBus(*m_serialDriver);
    m_usbBus = MakeUsbBus(*m_usbDriver);
}

CACR120Base::~CACR120Base() {
    // Disconnect uses the monitor, the lock and the drivers, so it runs before they are freed. The
    // monitor then goes before the lock that its polls take.
    Disconnect();
    m_monitor.reset();
    m_lock.reset();
    m_usbDriver.reset();
    m_serialDriver.reset();
}

void CACR120Base::SetPort(const wchar_t* portName) {
    if (m_readerConnected) {
        ThrowKitError(KERR_READER_CONNECTED);
    }
    m_portName = portName ? portName : L"";
    m_pcscBus.reset();
    // The one choice between the buses.
    if (IsPcscPortName(m_portName)) {
        m_readerKind = READER_KIND_PCSC;
        m_pcscBus = MakePcscBus(*m_pcscLibrary, m_portName.substr(pcsc::PORT_PREFIX_LENGTH),
                                *m_serialDriver);
        m_pcscBus->SetCallLog(m_callLog);
        m_bus = m_pcscBus.get();
    } else if (MatchesPortName(m_portName, L"USB")) {
        m_readerKind = READER_KIND_USB;
        m_bus = m_usbBus.get();
    } else if (MatchesPortName(m_portName, L"COM")) {
        m_readerKind = READER_KIND_SERIAL;
        m_bus = m_serialBus.get();
    } else {
        m_readerKind = READER_KIND_NONE;
        m_bus = nullptr;
    }
}

void CACR120Base::SetTraceFile(const std::wstring& path) {
    m_serialDriver->SetTraceFile(path);
}

void CACR120Base::SetCallLog(IDriverCallLog* log) {
    m_callLog = log;
    for (IReaderBus* bus : {m_serialBus.get(), m_usbBus.get(), m_pcscBus.get()}) {
        if (bus != nullptr) {
            bus->SetCallLog(log);
        }
    }
}

std::vector<CFieldCard> CACR120Base::ListCards() {
    if (!m_readerConnected) {
        ThrowKitError(KERR_READER_NOT_CONNECTED);
    }
    ReleaseCard();
    CScopedLock lock(*m_lock);
    IReaderBus& bus = Bus(SOURCE_READER);
    CFieldList field;
    CheckDriverResult(bus.ListField(m_handle, m_stationId, field));
    return bus.CardsInField(field);
}

IReaderBus& CACR120Base::Bus(const wchar_t* source) const {
    if (m_bus == nullptr) {
        throw CCodedException(KERR_READER_TYPE_NOT_SUPPORTED, source);
    }
    return *m_bus;
}

CCardInfo CACR120Base::CardInfo() const {
    CCardInfo card;
    card.tagType = m_tagType;
    card.cardType = CardType(m_cardType);
    card.serialLength = m_serialLength;
    std::memcpy(card.serialNumber, m_serialNumber, sizeof card.serialNumber);
    return card;
}

void CACR120Base::Connect() {
    // This stops the monitor, which may set m_driverAbandoned, so the flag is tested only
    // afterwards.
    Disconnect();
    if (m_portName.empty()) {
        ThrowKitError(KERR_READER_NAME_NOT_SET);
    }
    IReaderBus& bus = Bus(SOURCE_READER);
    const bool pcsc = m_readerKind == READER_KIND_PCSC;
    if (pcsc) {
        // A PC/SC bus opens fresh contexts of the service: nothing of an
        // abandoned session is used again.
        m_driverAbandoned = false;
    } else if (m_driverAbandoned) {
        ReloadDrivers();
    } else {
        LoadDrivers();
    }
    // ACR120 ports count from 0: "COM3" passes 2 and "USB8" passes 7. The connected flag is set
    // after Open returns, so an exception leaves the reader disconnected.
    bus.Open(pcsc ? 0 : INT16(m_portName[3] - L'1'), m_openOption, m_handle, m_stationId);
    m_readerConnected = 1;
}

void CACR120Base::StopMonitor() noexcept {
    m_monitor->Stop(m_monitorStopLimit);
    if (m_monitor->WasTerminated()) {
        AbandonDriverSession();
    }
}

// The monitor was terminated inside a poll: it may have died holding m_lock,
// and inside a driver call that never returned. The lock is left to the dead
// thread (deleting a held critical section is undefined) and replaced; the
// driver is not called again, not even to close the reader, until Connect has
// loaded it afresh.
void CACR120Base::AbandonDriverSession() noexcept {
    std::unique_ptr<CCriticalSection> fresh(new (std::nothrow) CCriticalSection());
    if (fresh) {
        static_cast<void>(m_lock.release());
        m_lock = std::move(fresh);
    }
    m_cardConnected = 0;
    // With this clear, Disconnect returns after StopMonitor, before it would take the lock or call
    // the driver's close.
    m_readerConnected = 0;
    m_driverAbandoned = true;
}

void CACR120Base::LoadDrivers() {
    const HMODULE home = DriverHomeModule();
    // Complete bindings are kept, so connecting again does not load them twice. Both libraries are
    // required, whichever of the two ACR120 port kinds is set.
    if (!m_serialDriver->IsComplete() && !m_serialDriver->Load(home)) {
        ThrowKitError(KERR_DLL_MISSING);
    }
    if (!m_usbDriver->IsComplete() && !m_usbDriver->Load(home)) {
        ThrowKitError(KERR_DLL_MISSING);
    }
}

// Only a library that really leaves the process comes back in a clean state;
// one that another part of the program holds loaded is not trusted again.
void CACR120Base::ReloadDrivers() {
    const HMODULE home = DriverHomeModule();
    m_serialDriver->Unload();
    m_usbDriver->Unload();
    for (const wchar_t* library : {L"ACR120.dll", L"ACR120U.dll"}) {
        std::wstring path;
        // A handle for the full path means the library is still mapped after Unload. The throw
        // leaves m_driverAbandoned set, so the next Connect to an ACR120 port tries the reload
        // again.
        if (!DriverPathBeside(home, library, path) || GetModuleHandleW(path.c_str()) != nullptr) {
            ThrowKitError(KERR_DLL_MISSING);
        }
    }
    if (!m_serialDriver->Load(home) || !m_usbDriver->Load(home)) {
        ThrowKitError(KERR_DLL_MISSING);
    }
    m_driverAbandoned = false;
}

void CACR120Base::Disconnect() noexcept {
    // The monitor is stopped before m_lock is taken: its polls need that lock, so waiting for it
    // while holding the lock could block until the stop limit.
    StopMonitor();
    if (!m_readerConnected) {
        return;
    }
    CScopedLock lock(*m_lock);
    m_cardConnected = 0;
    m_bus->Close(m_handle);
    m_readerConnected = 0;
}

bool CACR120Base::StartMonitor(HWND window, UINT message) {
    // Stopping an earlier monitor can abandon the session and clear m_readerConnected, so the
    // check follows it. Window and message are set before the thread starts.
    StopMonitor();
    if (!m_readerConnected) {
        ThrowKitError(KERR_READER_NOT_CONNECTED);
    }
    m_monitor->m_message = message;
    m_monitor->m_hWnd = window;
    return m_monitor->Start(0, 0);
}

void CACR120Base::ConnectCard() {
    if (!m_readerConnected) {
        ThrowKitError(KERR_READER_NOT_CONNECTED);
    }
    {
        CScopedLock lock(*m_lock);
        m_cardConnected = 0;
    }
    CScopedLock lock(*m_lock);
    m_tagType = 0;
    std::memset(m_serialNumber, 0, sizeof m_serialNumber);
    CCardInfo card;
    // The bus fills a local card, so if it throws, no half-read identification reaches the
    // members.
    Bus(SOURCE_READER).ConnectCard(m_handle, m_stationId, card);
    m_tagType = card.tagType;
    m_cardType = card.cardType;
    m_serialLength = card.serialLength;
    std::memcpy(m_serialNumber, card.serialNumber, sizeof m_serialNumber);
    // Raised last, under the lock: from here the monitor leaves the driver alone. After a failure
    // it stays clear, and CheckCardConnected refuses the card.
    m_cardConnected = 1;
}

void CACR120Base::ReleaseCard() noexcept {
    CScopedLock lock(*m_lock);
    // A second call finds the flag clear and does not reach the bus.
    if (m_cardConnected && m_bus != nullptr) {
        m_bus->ReleaseCard();
    }
    m_cardConnected = 0;
}

void CACR120Base::CheckCardConnected() const {
    if (!m_cardConnected) {
        ThrowKitError(KERR_CARD_NOT_CONNECTED);
    }
}

CardType CACR120Base::GetCardType() const {
    CheckCardConnected();
    return CardType(m_cardType);
}

void CACR120Base::GetSerialNumber() {
    CheckCardConnected();
    // Replaces the earlier result with the bytes in use: a length of 4 copies 4 of the 10. The
    // length must not exceed 10.
    m_data.assign(m_serialNumber, m_serialNumber + m_serialLength);
}

void CACR120Base::SetKey(BOOL toReader, BYTE keyType, BYTE keySlot, const BYTE* key) {
    if (!m_readerConnected) {
        ThrowKitError(KERR_READER_NOT_CONNECTED);
    }
    if ((keyType != KEY_TYPE_A && keyType != KEY_TYPE_B) || keySlot >= KEY_SLOT_COUNT ||
        key == nullptr) {
        ThrowKitError(KERR_INVALID_PARAMETER);
    }
    // Each slot holds a pair, A then B: slot 3 with key B gives 7, and slot 15 with key B gives
    // 31, the last row of m_keyTable.
    const BYTE keyNumber = BYTE(keySlot * 2 + (keyType == KEY_TYPE_B ? 1 : 0));
    if (!toReader) {
        std::memcpy(m_keyTable[keyNumber], key, 6);
        return;
    }
    BYTE copy[6];
    std::memcpy(copy, key, 6);
    // No card need be connected here, so the monitor may be polling; the lock keeps the two driver
    // calls apart.
    CScopedLock lock(*m_lock);
    CheckDriverResult(Bus(SOURCE_READER).WriteMasterKey(m_handle, m_stationId, keyNumber, copy));
}

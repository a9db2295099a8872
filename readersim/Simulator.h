// The simulation core behind the driver DLLs: virtual readers on COM1-COM8,
// USB1-USB8 or PC/SC readers by name (winscard.dll), the cards in their
// fields, and the test controls (journal, fault injection, delays, overlap
// counter). One instance per loaded DLL.
//
//   Simulator.cpp     the readers, their fields and the cards: the driver calls
//   PcscReader.cpp    a PC/SC reader's cards and the storage card commands
//   SimFaults.cpp     the test controls and the journal
//   SimBoundary.cpp   the DLL's one instance and the bracket of each call
//
// The DLLs use no C++ threads, mutexes or guarded statics: those would bring
// the thread library's per-thread data, which outlives an unloaded DLL.
#pragma once

#include "readersim/MifareCard.h"
#include "readersim/SimChaos.h"
#include "readersim/SimState.h"

#include "readerkit/reader/ACR120Api.h"
#include "readerkit/win32/Handles.h"

#include <windows.h>

#include <atomic>
#include <deque>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace readersim {

enum class Bus { Serial, Usb, Pcsc };

// How a simulated PC/SC reader answers where readers differ.
enum class PcscProfile {
    // Refusals 63 00 (login) and 69 82 (read, write); an empty reader gives
    // SCARD_W_REMOVED_CARD at connection, as Windows does.
    Standard,
    // A reader of another maker: refusals 6F xx, volatile LOAD KEYS refused
    // with 69 86 (non-volatile memory works), and SCARD_E_NO_SMARTCARD for
    // an empty reader.
    Vendor,
    // Key numbers 0-79 in EEPROM (non-volatile) and 80-159 in RAM (volatile):
    // a volatile LOAD KEYS to key number 0 is 69 88.
    RamKeyNumbers,
    // LOAD KEYS takes the key type (60, 61) as its key number, and a login
    // names key number 01; a key loaded to another number loads (90 00) but
    // a login with it is 69 84.
    KeyTypeNumbers,
    // A reader whose connections run T=0: a command sent with the T=1
    // header is refused by the service.
    ProtocolT0,
    // GET DATA with Le 00 is answered 6C xx (the UID's length).
    GetDataExactLength,
    // GET DATA with Le 00 is answered 61 xx; GET RESPONSE (00 C0 00 00 xx)
    // gives the UID.
    GetDataResponse,
};

// What SCardGetStatusChange tells of a PC/SC reader.
struct PcscReaderView {
    bool attached = false;
    bool present = false;
    std::vector<BYTE> atr;
    // Card insertions and removals seen on the reader.
    UINT32 events = 0;
};

// A PC/SC exchange's result that is no driver code: the card was selected
// again by another connection since this one's (SCARD_W_RESET_CARD).
const INT16 SIM_CARD_RESET_BY_OTHER = -3999;

// A login's key type codes, as a bus numbers them.
struct KeyTypeCodes {
    UINT8 keyA, keyB, storedKeyA, storedKeyB;
};

// One entry in a list call's answer.
struct TagInfo {
    UINT8 type;
    UINT8 serialLength;
    BYTE serial[10];
};

class Simulator {
public:
    Simulator(Bus bus, HMODULE module);

    Bus GetBus() const { return m_bus; }

    // The driver operations; results are driver codes.
    INT16 Open(INT16 port);
    INT16 Close(INT16 handle);
    INT16 GetStations(INT16 handle, UINT8* count, UINT8* stations);
    INT16 CheckStation(INT16 handle, UINT8 station);
    // Fills at most room entries (written); the count reported may be forced
    // above that by a test.
    INT16 ListTags(INT16 handle, int room, TagInfo* tags, int* written, UINT8* reportedCount,
                   bool* haveType);
    // A list call's answer in the caller's buffers, serial numbers 10 bytes
    // apart: the serial driver gives haveType (its types are zero without it),
    // the USB driver gives each serial number's length.
    INT16 ListTagsInto(INT16 handle, int room, UINT8* count, UINT8* tagTypes, UINT32* haveType,
                       UINT8* serialLengths, UINT8* serialNumbers);
    INT16 SelectBySerial(INT16 handle, const BYTE* serial, int length, TagInfo* selected);
    INT16 SelectFirst(INT16 handle, TagInfo* selected);
    INT16 WriteStoredKey(INT16 handle, int keyNumber, const BYTE* key);
    // The key type is one of the bus's codes; any other is a parameter error.
    INT16 Login(INT16 handle, int sectorArgument, UINT8 keyType, const KeyTypeCodes& codes,
                int keyNumber, const BYTE* key);
    INT16 ReadBlock(INT16 handle, int block, BYTE* data);
    INT16 WriteBlock(INT16 handle, int block, const BYTE* data);
    INT16 ReadValue(INT16 handle, int block, INT32* value);
    INT16 WriteValue(INT16 handle, int block, INT32 value);
    INT16 ChangeValue(INT16 handle, int block, bool increment, INT32 amount, INT32* newValue);
    INT16 ReadEeprom(INT16 handle, int reg, UINT8* value);
    INT16 WriteEeprom(INT16 handle, int reg, UINT8 value);

    // PC/SC readers. A connection is the reader's slot, numbered in this
    // process, and the selection it saw: every new selection of a card on
    // the reader counts one up.
    int PcscSlot(const std::wstring& port);
    // The attached PC/SC readers' ports, in the order they were attached.
    bool PcscPorts(std::vector<std::wstring>& ports);
    PcscReaderView ViewPcscReader(const std::wstring& port);
    // Selects the first card (or keeps the one already selected): 0, -3000
    // for none, -2000 when the reader is not attached.
    INT16 PcscConnect(int slot, UINT32& selection);
    // Selects the connection's card again (a reset).
    INT16 PcscReconnect(int slot, UINT32& selection);
    // A reset of the reader's card by another process (or the service): the
    // card is selected again, and every connection of this process to it
    // sees a reset.
    void PcscPowerCycled(int slot);
    // A reconnection that leaves the card: the connection takes the current
    // selection if its card is still the one selected; -3000 otherwise.
    INT16 PcscAcknowledge(int slot, UINT32& selection);
    // Whether the connection's selection is the card's current one.
    bool PcscSelectionCurrent(int slot, UINT32 selection);
    // One command to the connection's card: 0 with the answer and its status
    // word; -3000 when the card is gone, SIM_CARD_RESET_BY_OTHER, or -2020
    // when the reader is.
    INT16 PcscCommand(int slot, UINT32 selection, const BYTE* command, size_t length,
                      std::vector<BYTE>& answer);
    void SetPcscProfile(PcscProfile profile) { m_pcscProfile = profile; }
    PcscProfile GetPcscProfile() const { return m_pcscProfile; }
    // How long a transaction may stay idle before the service resets the
    // card (Windows: 5 s).
    void SetIdleResetLimit(DWORD milliseconds) { m_idleResetLimit = milliseconds; }
    DWORD IdleResetLimit() const { return m_idleResetLimit; }
    // A reader to attach right after the next SCardListReaders that asks
    // for the list's length only (empty: none), taking it.
    void SetReaderAfterSizeQuery(const std::wstring& port);
    std::wstring TakeReaderAfterSizeQuery();
    bool ServiceRunning(UINT32* generation = nullptr) const {
        return m_state.ServiceRunning(generation);
    }
    bool SetServiceRunning(bool running);
    // A journal line of a call that takes no test control.
    void Note(const std::string& journalLine) noexcept;

    // Test controls.
    void Reset();
    bool PutCard(const std::wstring& port, const std::wstring& card);
    bool TakeCard(const std::wstring& port, const std::wstring& card);
    // Creates the card, or replaces it with a blank one.
    bool CreateCard(const std::wstring& card, CardKind kind, const std::vector<BYTE>& uid);
    bool SetReader(const std::wstring& port, bool attached);
    void InjectResult(const std::string& entry, INT16 result, bool always);
    // The next call of the entry point fails inside with an exception.
    void InjectException(const std::string& entry);
    void ClearInjections();
    // The cards leave the field before the call after the next `calls` ones.
    void LeaveFieldAfter(int calls);
    // That call takes effect first; then the cards leave and, if it was an
    // exchange with the card, it answers -3000, its answer lost (a refusal
    // keeps its own code).
    void LeaveFieldDuring(int calls);
    void ReportTagCount(int count) { m_reportedTagCount = count; }
    void SetDelay(const std::string& entry, DWORD milliseconds);
    // The entry point's calls wait inside the driver, counted in
    // CallsInProgress, until ReleaseCalls (a minute at most).
    void HoldCalls(const std::string& entry);
    void ReleaseCalls();
    // Chaos from now on, the calling thread's calls its session stream; null
    // turns it off.
    void SetChaos(const SimChaos* chaos);
    void SetStationCount(int count) { m_stationCount = count; }
    void SetHaveType(bool haveType) { m_haveType = haveType; }
    void SetTagTypeOverride(int type) { m_tagTypeOverride = type; }
    void SetStaleSerialBytes(bool stale) { m_staleSerialBytes = stale; }
    int GetEeprom(int port);
    void SetEeprom(int port, int value);
    std::string Journal();
    void ClearJournal();
    LONG OverlapCount() const { return m_overlaps; }
    // The journal keeps this many of the latest calls.
    static const size_t JOURNAL_LIMIT = 20000;
    LONG CallsInProgress() const { return m_inside; }
    // The wide test variant's ACR120_Inc on x86: what it read through its
    // extra pointer argument before writing SIM_EXTRA_ARGUMENT_MARK there,
    // and what it read back.
    void TouchExtraArgument(UINT32* extra) noexcept;
    bool ExtraArgument(UINT32& before, UINT32& after) const;
    std::wstring StateFolder() const { return m_state.Folder(); }

    // Every entry point brackets its work with these (see CallScope).
    bool EnterCall(const char* entry, INT16& injected, bool& failInside, bool& leaveAfterEffect);
    // The end of a call chosen by LeaveFieldDuring: its result as the caller sees it.
    INT16 LeaveFieldAfterEffect(const char* entry, INT16 result);
    void LeaveCall(const std::string& journalLine) noexcept;

private:
    struct ReaderSlot {
        bool open = false;
        // The reader was unplugged while open: every call fails until the
        // reader is back and opened again.
        bool lost = false;
        UINT8 eeprom5 = 0x42;
        BYTE storedKeys[256][6] = {};
        // GET DATA's answer waiting for GET RESPONSE (GetDataResponse).
        std::vector<BYTE> pendingResponse;
        std::wstring selectedCard;
        // PC/SC: counts the selections of a card on the reader, and the
        // insertions and removals seen.
        UINT32 selection = 0;
        UINT32 events = 0;
        std::wstring seenCard;
        // Held while the port is open: one process at a time, as a real port.
        CFileHandle claim;
    };

    std::wstring PortName(int index) const;
    int SlotCount() const { return m_bus == Bus::Pcsc ? SLOT_COUNT : 8; }
    // The open reader of the handle, checked to be still attached; null with
    // the driver's error otherwise.
    ReaderSlot* OpenSlot(INT16 handle, INT16& error);
    // The file whose open handle claims the port: ports\claim-COMn, a name
    // that is no device name.
    std::wstring ClaimPath(int index) const;
    bool ClaimPort(int index);
    // The cards on the reader as the state says now; false when it cannot be read.
    bool RefreshField(int index, std::vector<std::wstring>& present);
    bool InField(int index, const std::wstring& card);
    MifareCard* SelectedCard(INT16 handle, INT16& error);
    // The guards every reader call opens with: the lock held, and the open
    // reader of the handle (or the card selected on it) given to the work;
    // the driver's error when there is none.
    template <class Work> INT16 OnSlot(INT16 handle, Work&& work) {
        CScopedLock lock(m_lock);
        INT16 error = 0;
        ReaderSlot* slot = OpenSlot(handle, error);
        return slot == nullptr ? error : work(*slot);
    }
    template <class Work> INT16 OnCard(INT16 handle, Work&& work) {
        CScopedLock lock(m_lock);
        INT16 error = 0;
        MifareCard* card = SelectedCard(handle, error);
        return card == nullptr ? error : work(*card);
    }
    // Runs a change of the selected card's memory on a copy, and keeps it
    // only once it is on disk; a refusal keeps the card's halted state.
    template <class Operation> INT16 ChangeCard(INT16 handle, Operation&& operation);
    // Reset's part for the test controls: journal, injections and delays.
    void ResetControls();
    TagInfo Describe(const MifareCard& card) const;
    // The PC/SC reader's field as the state says now, its events counted.
    bool ObservePcscField(int slot, std::vector<std::wstring>& present);
    INT16 RunStorageCommand(ReaderSlot& slot, MifareCard& card, const BYTE* command, size_t length,
                            std::vector<BYTE>& answer);
    // The odd answer chaos chose for this thread's list call: false for none.
    bool TakeOddList(UINT32& detail);
    // Another card in the place of the field's first, or an extra card in the list.
    void MakeListOdd(int index, UINT32 detail, std::vector<std::wstring>& present,
                     std::vector<TagInfo>& extra);
    void TakeAllCardsLocked();

    const Bus m_bus;
    const HMODULE m_module;
    SimState m_state;
    CCriticalSection m_lock;
    static const int SLOT_COUNT = 16;
    ReaderSlot m_slots[SLOT_COUNT];
    std::vector<std::wstring> m_field[SLOT_COUNT];
    // The PC/SC reader's port of each slot; empty for a free one.
    std::wstring m_pcscPorts[SLOT_COUNT];
    std::atomic<PcscProfile> m_pcscProfile{PcscProfile::Standard};
    std::atomic<DWORD> m_idleResetLimit{5000};
    std::wstring m_readerAfterSizeQuery; // under m_controlLock
    std::map<std::wstring, MifareCard, CardNameLess> m_cards;

    std::atomic<LONG> m_inside{0};
    std::atomic<LONG> m_overlaps{0};
    std::atomic<bool> m_extraSeen{false};
    std::atomic<UINT32> m_extraBefore{0}, m_extraAfter{0};
    CCriticalSection m_controlLock;
    std::deque<std::string> m_journal;
    std::map<std::string, std::pair<INT16, bool>> m_injections;
    std::string m_exceptionEntry;
    std::string m_holdEntry;
    CKernelHandle m_callsReleased{CreateEventW(nullptr, TRUE, TRUE, nullptr)};
    std::map<std::string, DWORD> m_delays;
    int m_leaveAfter = -1;
    bool m_chaosOn = false;
    SimChaos m_chaos = {};
    DWORD m_chaosThread = 0;
    UINT32 m_chaosIndex[2] = {};
    // A list call's odd answer, chosen as it began, for its thread.
    DWORD m_oddListThread = 0;
    UINT32 m_oddListDetail = 0;
    bool m_leaveWithinCall = false;
    std::atomic<int> m_reportedTagCount{-1};
    std::atomic<int> m_stationCount{1};
    std::atomic<bool> m_haveType{true};
    std::atomic<int> m_tagTypeOverride{-1};
    std::atomic<bool> m_staleSerialBytes{false};
    unsigned m_staleSequence = 0;
};

// The bus of the DLL this code is linked into, and its one simulator, made
// at its first use; std::bad_alloc when it cannot be made.
extern const Bus THIS_BUS;
Simulator& Sim();

// Runs one call of a driver entry point: the journal, the test controls, and
// the barrier of the DLL's C boundary, which nothing may cross: a failure
// inside becomes the driver's internal error.
template <class Describe, class Body>
INT16 DriverCall(const char* entry, Describe&& describe, Body&& body) noexcept;

// Brackets one entry point call: overlap counting, delay, injected result,
// card leaving after N calls, and the journal line with the final result.
class CallScope {
public:
    CallScope(const char* entry, std::string arguments);
    ~CallScope();
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

    bool Injected() const { return m_injected; }
    // A test asked this call to fail inside the driver (InjectException).
    bool FailsInside() const { return m_failInside; }
    INT16 Result(INT16 result) {
        m_result = result;
        return result;
    }
    INT16 InjectedResult() { return Result(m_injectedResult); }
    // The result of the call's work, after the faults that follow it.
    INT16 Finish(INT16 result) {
        return Result(m_leaveAfterEffect ? Sim().LeaveFieldAfterEffect(m_entry, result) : result);
    }

private:
    const char* m_entry;
    std::string m_arguments;
    INT16 m_injectedResult = 0; // before m_injected, which fills them
    bool m_failInside = false;
    bool m_leaveAfterEffect = false;
    bool m_injected;
    INT16 m_result = 0;
};

template <class Describe, class Body>
INT16 DriverCall(const char* entry, Describe&& describe, Body&& body) noexcept {
    try {
        CallScope call(entry, describe());
        if (call.FailsInside()) {
            throw std::runtime_error("a failure inside the driver");
        }
        return call.Injected() ? call.InjectedResult() : call.Finish(body());
    } catch (...) {
        return acr120::ERR_INTERNAL;
    }
}

// The export of one driver entry point, from a row of its driver's table
// (ACR120Api.h): the journal line JOURNAL_<Name>(arguments), the test controls
// and the barrier of DriverCall, and the work of Entry::<Name>.
#define READERSIM_DRIVER_EXPORT(Name, parameters, arguments, ...)                                  \
    extern "C" __declspec(dllexport) INT16 ACR120_CALL ACR120_##Name parameters {                  \
        return readersim::DriverCall(                                                              \
            "ACR120_" #Name, [&] { return std::string(JOURNAL_##Name arguments); },                \
            [&] { return Entry::Name arguments; });                                                \
    }

// ACR120_Inc of the test variant with a pointer argument more at the end:
// parameters and arguments are those of the table's row. On x86 it reads and
// writes through that pointer, as a driver whose list is longer would; on
// x64 nothing puts a pointer there, and it is left alone.
#define READERSIM_WIDE_INC_EXPORT(parameters, arguments)                                           \
    extern "C" __declspec(dllexport)                                                               \
        INT16 ACR120_CALL ACR120_Inc READERSIM_APPEND_PARAMETER parameters {                       \
        readersim::Sim().TouchExtraArgument(extra);                                                \
        return readersim::DriverCall(                                                              \
            "ACR120_Inc", [&] { return std::string(JOURNAL_Inc arguments); },                      \
            [&] { return Entry::Inc arguments; });                                                 \
    }
#define READERSIM_APPEND_PARAMETER(...) (__VA_ARGS__, UINT32 * extra)

// Journal helpers: pointer arguments appear as "null" or their bytes in hex.
std::string Hex(const BYTE* bytes, int count);
std::string Args(std::initializer_list<long long> values);

} // namespace readersim

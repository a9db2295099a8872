// What differs between the kinds of reader, in one place: a serial reader
// (ACR120.dll, addressed by a station), a USB reader (ACR120U.dll) and a
// PC/SC reader (the smart card service, PcscBus.h). The reader object
// chooses one bus with the port name; it, the card monitor and the Mifare
// layer ask the bus and never switch on the reader kind. Results are the
// ACR120 drivers' codes on every bus.
//
//   IReaderBus  the tag operations a bus offers, with each bus's arguments
//               and codes; one it lacks is "not on this bus" (ThrowNotOnThisBus)
//   CFieldList  one listing of the field, as the monitor compares it
//   CCardInfo   the card a ConnectCard identified and selected
//   CBusLogin   what a login to a sector needs
#pragma once

#include "readerkit/reader/ACR120Api.h"
#include "readerkit/reader/ACR120Base.h"
#include "readerkit/reader/LoggedCall.h"
#include "readerkit/reader/ReaderTypes.h"

#include <memory>

class CACR120Dll;
class CACR120UDll;

struct CFieldList {
    // Cards reported, at most the list call's room.
    BYTE count = 0;
    // One per card, the first card first; valid on a serial reader only when
    // haveType is set.
    BYTE tagTypes[acr120::SERIAL_TAG_ROOM] = {};
    UINT32 haveType = 0;
    BYTE serialLengths[acr120::USB_TAG_ROOM] = {};
    // Serial numbers 10 bytes apart: on a serial reader as the driver wrote
    // them; on a USB reader 4 entries, each zero beyond its card's length and
    // zero from the count on, then 120 zero bytes.
    BYTE serialNumbers[acr120::SERIAL_TAG_ROOM * acr120::SERIAL_NUMBER_SIZE] = {};
};

struct CCardInfo {
    BYTE tagType = 0;
    CardType cardType = CARD_TYPE_UNKNOWN;
    BYTE serialLength = 0;
    BYTE serialNumber[acr120::SERIAL_NUMBER_SIZE] = {};
};

// A login to a sector of the connected card.
struct CBusLogin {
    BYTE sectorArgument = 0; // the driver's sector argument (MifareLoginSectorArgument)
    bool keyB = false;
    bool stored = false; // the reader's stored key of keyNumber, not key
    BYTE keyNumber = 0;
    BYTE* key = nullptr; // null when stored
};

// The one answer to an operation a bus has no call for, naming it: kit
// error 19 for a value block's increment and decrement and 20 for keys
// stored in the reader (as they have always been), "not on this bus" (kit
// error 25) for any other.
[[noreturn]] void ThrowNotOnThisBus(const char* operation);

class IReaderBus {
public:
    virtual ~IReaderBus() = default;

    // Opens the reader at the port index (0 for COM1 or USB1): the handle, and
    // on a serial reader its station. Driver errors are thrown; a reader that
    // opened but cannot be used is closed again first.
    virtual void Open(INT16 portIndex, INT16 openOption, INT16& handle, BYTE& station) = 0;
    virtual void Close(INT16 handle) = 0;
    // The one listing of the field, of both the card monitor and ConnectCard.
    virtual INT16 ListField(INT16 handle, BYTE station, CFieldList& field) = 0;
    // The cards of a listing: types as the list gives them, serial numbers
    // of their lengths (a serial reader's follow from the type).
    virtual std::vector<CFieldCard> CardsInField(const CFieldList& field) const;
    // Identifies and selects the first card in the field; driver errors, and
    // -3000 for an empty field, are thrown.
    virtual void ConnectCard(INT16 handle, BYTE station, CCardInfo& card) = 0;
    // Logs in to a sector of the connected card, first selecting the card
    // again when the bus must: an ACR120 bus before every login (as its
    // drivers want), unless the card was selected right before
    // (cardJustSelected); the PC/SC bus only once the card refused a command,
    // which halts it (a field reset then, and the UID checked).
    virtual INT16 Authenticate(INT16 handle, BYTE station, const CCardInfo& card,
                               const CBusLogin& login, bool cardJustSelected) = 0;
    // Stores a key in the reader; a bus without stored keys says so.
    virtual INT16 WriteMasterKey(INT16, BYTE, BYTE, BYTE*) { ThrowNotOnThisBus("WriteMasterKey"); }
    virtual INT16 Read(INT16 handle, BYTE station, BYTE block, BYTE* data) = 0;
    virtual INT16 Write(INT16 handle, BYTE station, BYTE block, BYTE* data) = 0;
    virtual INT16 ReadValue(INT16 handle, BYTE station, BYTE block, INT32* value) = 0;
    virtual INT16 WriteValue(INT16 handle, BYTE station, BYTE block, INT32 value) = 0;
    // A value block changed by an amount in one command of the card's.
    virtual INT16 Increment(INT16, BYTE, BYTE, INT32, INT32*) { ThrowNotOnThisBus("Increment"); }
    virtual INT16 Decrement(INT16, BYTE, BYTE, INT32, INT32*) { ThrowNotOnThisBus("Decrement"); }
    // The reader's answer to a trailer write, which it reads back and cannot
    // read key A of: the write itself succeeded.
    virtual INT16 TrailerReadBackResult() const = 0;
    // Ends the card session that ConnectCard began.
    virtual void ReleaseCard() noexcept {}

    // Whether the bus hears of changes of the field and lists it from what
    // it heard (WatchedField), with no call: the card monitor then waits and
    // lists without the reader object's lock, so that a call that another
    // program keeps waiting never holds up the caller's thread.
    virtual bool ListsFromWatch() const { return false; }
    // The field as the monitor's last wait saw it (ListsFromWatch): the
    // first card's type, and for its serial number the count of insertions
    // and removals, so that one card taken for another between two waits is
    // a change. Called on the monitor's thread only.
    virtual void WatchedField(CFieldList& field) { field = CFieldList(); }
    // A monitor begins to watch: what an earlier one saw is forgotten, so
    // the first wait returns the field as it is now. On the monitor's thread.
    virtual void BeginWatching() noexcept {}

    // The card monitor's wait between two listings of the field: false once
    // stopEvent is set. A bus that polls waits for the interval; one that
    // hears of changes waits for the next, and CancelWait (from another
    // thread) ends that wait at once.
    virtual bool WaitForFieldChange(HANDLE stopEvent, DWORD pollInterval) {
        return WaitForSingleObject(stopEvent, pollInterval) == WAIT_TIMEOUT;
    }
    virtual void CancelWait() noexcept {}

    // Every driver call of the bus is told to the log from now on; null: none.
    void SetCallLog(IDriverCallLog* log) noexcept { m_callLog.Set(log); }

protected:
    CCallLogSlot m_callLog;
};

// The ACR120 buses over their driver bindings.
std::unique_ptr<IReaderBus> MakeSerialBus(CACR120Dll& driver);
std::unique_ptr<IReaderBus> MakeUsbBus(CACR120UDll& driver);

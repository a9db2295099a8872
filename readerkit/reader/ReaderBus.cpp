/*
 * Turns one set of reader calls into the argument lists and codes of two drivers, by specializing
 * the members of one class template for each. Open yields the handle, and on the serial side the
 * station, that later calls must pass back. ConnectCard lists the field, selects the first card
 * and fills the CCardInfo that Reselect needs afterwards. Open and ConnectCard throw driver
 * errors; the other calls return the driver's result for the caller to check. A bus holds only a
 * reference to its driver binding, which must therefore outlive it.
 */
#include "readerkit/reader/ReaderBus.h"

#include "readerkit/errors/KitExceptions.h"
#include "readerkit/reader/ACR120Dll.h"
#include "readerkit/reader/ACR120UDll.h"

#include <algorithm>
#include <cstring>

namespace {

const BYTE kEepromRegister = 5;

// One bus over its driver binding; each member is written for each binding.
template <class Driver> class CReaderBus final : public IReaderBus {
public:
    explicit CReaderBus(Driver& driver) : m_driver(driver) {}

    void Open(INT16 portIndex, INT16 openOption, INT16& handle, BYTE& station) override;
    // The driver's result is dropped, so a caller never learns that a close failed.
    void Close(INT16 handle) override { m_driver.ACR120_Close(handle); }
    INT16 ListField(INT16 handle, BYTE station, CFieldList& field) override;
    void ConnectCard(INT16 handle, BYTE station, CCardInfo& card) override;
    INT16 Reselect(INT16 handle, BYTE station, const CCardInfo& card) override;
    INT16 WriteMasterKey(INT16 handle, BYTE station, BYTE keyNumber, BYTE* key) override;
    INT16 Login(INT16 handle, BYTE station, BYTE sectorArgument, bool keyB, bool stored,
                BYTE keyNumber, BYTE* key) override;
    INT16 Read(INT16 handle, BYTE station, BYTE block, BYTE* data) override;
    INT16 Write(INT16 handle, BYTE station, BYTE block, BYTE* data) override;
    INT16 ReadValue(INT16 handle, BYTE station, BYTE block, INT32* value) override;
    INT16 WriteValue(INT16 handle, BYTE station, BYTE block, INT32 value) override;
    INT16 Increment(INT16 handle, BYTE station, BYTE block, INT32 amount, INT32* newValue) override;
    INT16 Decrement(INT16 handle, BYTE station, BYTE block, INT32 amount, INT32* newValue) override;
    INT16 TrailerReadBackResult() const override;

private:
    Driver& m_driver;
};

using CSerialBus = CReaderBus<CACR120Dll>;
using CUsbBus = CReaderBus<CACR120UDll>;

// The listing a card connection starts from; an empty field is driver error -3000.
void ListCards(IReaderBus& bus, INT16 handle, BYTE station, CFieldList& field) {
    CheckDriverResult(bus.ListField(handle, station, field));
    // A listing can succeed and still find no card. Both ConnectCard versions use entry 0 right
    // after this call, so an empty field has to end here.
    if (field.count == 0) {
        throw CACR120Exception(acr120::ERR_NO_CARD);
    }
}

} // namespace

// A serial reader answers to its station, which ACR120_GetID reports.
template <> void CSerialBus::Open(INT16 portIndex, INT16 openOption, INT16& handle, BYTE& station) {
    const INT16 opened = m_driver.ACR120_Open(portIndex, openOption);
    // Until this check passes there is no handle to close, so a failed open throws at once.
    CheckDriverResult(opened);
    BYTE stationCount = 0;
    // 256 entries leave room for the largest count a BYTE can report, 255.
    BYTE stations[256] = {};
    const INT16 result = m_driver.ACR120_GetID(opened, &stationCount, stations);
    // The caller's handle is not set yet, so the reader must be closed here or nobody could close
    // it. A negative result is thrown as it came; a successful call that reports no station
    // becomes ERR_INTERNAL.
    if (result < 0 || stationCount == 0) {
        m_driver.ACR120_Close(opened);
        throw CACR120Exception(result < 0 ? result : acr120::ERR_INTERNAL);
    }
    handle = opened;
    // The first station reported is used, and any others are ignored.
    station = stations[0];
    // Reader set-up; a reader that does not take it still works.
    BYTE value = 0;
    // The register is written only when it could be read and holds 0x42. Once the write has taken,
    // a later Open reads 0x46 and writes nothing. The result of the write is not looked at.
    if (m_driver.ACR120_ReadEEPROM(opened, station, kEepromRegister, &value) == 0 &&
        value == 0x42) {
        m_driver.ACR120_WriteEEPROM(opened, station, kEepromRegister, 0x46);
    }
}

template <> INT16 CSerialBus::ListField(INT16 handle, BYTE station, CFieldList& field) {
    // Starting from zeros keeps cards of an earlier listing out of this one, whatever the driver
    // leaves unwritten.
    field = CFieldList();
    const INT16 result = m_driver.ACR120_ListTag(handle, station, &field.count, &field.haveType,
                                                 field.tagTypes, field.serialNumbers);
    // A driver reporting more cards than the room is taken at the room.
    field.count = std::min<BYTE>(field.count, acr120::SERIAL_TAG_ROOM);
    return result;
}

template <> void CSerialBus::ConnectCard(INT16 handle, BYTE station, CCardInfo& card) {
    // The reset also matters for the serial number test below: bytes that the driver does not
    // write stay zero.
    card = CCardInfo();
    CFieldList field;
    ListCards(*this, handle, station, field);
    // Without haveType the type entries mean nothing, so 0 is kept and the card type is worked out
    // from the serial number instead.
    card.tagType = field.haveType ? field.tagTypes[0] : 0;
    // The driver takes the count and the type by address. Passing locals keeps the listing's type
    // in card.tagType, whatever the driver writes back.
    UINT32 one = 1;
    BYTE tagType = card.tagType;
    CheckDriverResult(m_driver.ACR120_MultiTagSelect(handle, station, field.serialNumbers, &one,
                                                     &tagType, card.serialNumber));
    card.cardType = CardTypeFromTag(card.tagType);
    // The serial driver reports no length: it follows from the type, or
    // without a type from the serial number's bytes 4 to 6.
    if (field.haveType) {
        // Tag type 5 gives UltraLight and 7 bytes, tag types 2 and 3 give 4 bytes. A type outside
        // these gives length 0, although the serial number itself has been filled in.
        card.serialLength = card.cardType == CARD_TYPE_UNKNOWN             ? 0
                            : card.cardType == CARD_TYPE_MIFARE_ULTRALIGHT ? 7
                                                                           : 4;
    } else if (card.serialNumber[4] == 0 && card.serialNumber[5] == 0 &&
               card.serialNumber[6] == 0) {
        // Serial bytes 11 22 33 44 00 00 00 end here, as a 1K card with 4 bytes; 11 22 33 44 55 00
        // 00 goes to the branch below, as an UltraLight with 7. In both cases card.tagType stays
        // 0, so only cardType tells the kind.
        card.cardType = CARD_TYPE_MIFARE_1K;
        card.serialLength = 4;
    } else {
        card.cardType = CARD_TYPE_MIFARE_ULTRALIGHT;
        card.serialLength = 7;
    }
}

template <> INT16 CSerialBus::Reselect(INT16 handle, BYTE station, const CCardInfo& card) {
    // The card is const, so the driver gets a copy of the serial number, and its answer goes into
    // scratch. The record made by ConnectCard is thus the same after any number of reselections.
    BYTE serialNumber[acr120::SERIAL_NUMBER_SIZE];
    std::memcpy(serialNumber, card.serialNumber, sizeof serialNumber);
    UINT32 one = 1;
    BYTE tagType = card.tagType;
    BYTE scratch[acr120::SERIAL_NUMBER_SIZE];
    return m_driver.ACR120_MultiTagSelect(handle, station, serialNumber, &one, &tagType, scratch);
}

template <>
INT16 CSerialBus::WriteMasterKey(INT16 handle, BYTE station, BYTE keyNumber, BYTE* key) {
    return m_driver.ACR120_WriteMasterKey(handle, station, keyNumber, key);
}

template <>
INT16 CSerialBus::Login(INT16 handle, BYTE station, BYTE sectorArgument, bool keyB, bool stored,
                        BYTE keyNumber, BYTE* key) {
    // Two choices give one of four codes: stored false with keyB true is SERIAL_KEY_B, stored true
    // with keyB false is SERIAL_STORED_KEY_A. The key number and the key are passed on in either
    // case, so with a stored key the driver receives the null pointer.
    const BYTE code = stored ? (keyB ? acr120::SERIAL_STORED_KEY_B : acr120::SERIAL_STORED_KEY_A)
                             : (keyB ? acr120::SERIAL_KEY_B : acr120::SERIAL_KEY_A);
    return m_driver.ACR120_Login(handle, station, sectorArgument, code, keyNumber, key);
}

template <> INT16 CSerialBus::Read(INT16 handle, BYTE station, BYTE block, BYTE* data) {
    return m_driver.ACR120_Read(handle, station, block, data);
}

template <> INT16 CSerialBus::Write(INT16 handle, BYTE station, BYTE block, BYTE* data) {
    return m_driver.ACR120_Write(handle, station, block, data);
}

template <> INT16 CSerialBus::ReadValue(INT16 handle, BYTE station, BYTE block, INT32* value) {
    return m_driver.ACR120_ReadValue(handle, station, block, value);
}

template <> INT16 CSerialBus::WriteValue(INT16 handle, BYTE station, BYTE block, INT32 value) {
    return m_driver.ACR120_WriteValue(handle, station, block, value);
}

template <>
INT16 CSerialBus::Increment(INT16 handle, BYTE station, BYTE block, INT32 amount, INT32* newValue) {
    return m_driver.ACR120_Inc(handle, station, block, amount, newValue);
}

template <>
INT16 CSerialBus::Decrement(INT16 handle, BYTE station, BYTE block, INT32 amount, INT32* newValue) {
    return m_driver.ACR120_Dec(handle, station, block, amount, newValue);
}

template <> INT16 CSerialBus::TrailerReadBackResult() const {
    // The two drivers report this case with different codes, so callers compare a trailer write's
    // result with this value and not with a constant of their own.
    return acr120::ERR_READ_AFTER_OPERATION;
}

template <> void CUsbBus::Open(INT16 portIndex, INT16, INT16& handle, BYTE&) {
    // This driver has no open option and no station. The station argument keeps whatever the
    // caller put in it, and the handle is set only after the check.
    const INT16 opened = m_driver.ACR120_Open(portIndex);
    CheckDriverResult(opened);
    handle = opened;
}

template <> INT16 CUsbBus::ListField(INT16 handle, BYTE, CFieldList& field) {
    field = CFieldList();
    const INT16 result = m_driver.ACR120_ListTags(handle, &field.count, field.tagTypes,
                                                  field.serialLengths, field.serialNumbers);
    // The count is cut to the room before the loop uses it, also when the listing failed.
    field.count = std::min<BYTE>(field.count, acr120::USB_TAG_ROOM);
    // Bytes behind a short serial number and unused entries are whatever
    // the driver left there: clear them so they never look like a change.
    for (int i = 0; i < acr120::USB_TAG_ROOM; ++i) {
        BYTE* entry = field.serialNumbers + i * acr120::SERIAL_NUMBER_SIZE;
        // With one card of length 4, entry 0 keeps bytes 0 to 3 and has 6 cleared, and entries 1
        // to 3 are cleared whole. A reported length of 12 is taken as 10, so the subtraction in
        // the memset gives 0 and cannot wrap round.
        const size_t valid =
            i < field.count ? std::min<size_t>(field.serialLengths[i], acr120::SERIAL_NUMBER_SIZE)
                            : 0;
        std::memset(entry + valid, 0, acr120::SERIAL_NUMBER_SIZE - valid);
    }
    return result;
}

template <> void CUsbBus::ConnectCard(INT16 handle, BYTE station, CCardInfo& card) {
    card = CCardInfo();
    CFieldList field;
    ListCards(*this, handle, station, field);
    // Unlike the serial driver, this one needs the serial number's length to select, and reports
    // type and length itself. The card is described by this answer, not by the listing.
    CheckDriverResult(m_driver.ACR120_MultiTagSelect(handle, field.serialLengths[0],
                                                     field.serialNumbers, &card.tagType,
                                                     &card.serialLength, card.serialNumber));
    // A driver's length never makes the object read past its 10 bytes.
    card.serialLength = std::min<BYTE>(card.serialLength, acr120::SERIAL_NUMBER_SIZE);
    card.cardType = CardTypeFromTag(card.tagType);
}

template <> INT16 CUsbBus::Reselect(INT16 handle, BYTE, const CCardInfo& card) {
    BYTE serialNumber[acr120::SERIAL_NUMBER_SIZE];
    std::memcpy(serialNumber, card.serialNumber, sizeof serialNumber);
    // The driver needs somewhere to put its answer, but only its result is used. The length passed
    // in is the one ConnectCard limited to 10.
    BYTE tagType = 0, length = 0;
    BYTE scratch[acr120::SERIAL_NUMBER_SIZE];
    return m_driver.ACR120_MultiTagSelect(handle, card.serialLength, serialNumber, &tagType,
                                          &length, scratch);
}

template <> INT16 CUsbBus::WriteMasterKey(INT16 handle, BYTE, BYTE keyNumber, BYTE* key) {
    return m_driver.ACR120_WriteMasterKey(handle, keyNumber, key);
}

template <>
INT16 CUsbBus::Login(INT16 handle, BYTE, BYTE sectorArgument, bool keyB, bool stored,
                     BYTE keyNumber, BYTE* key) {
    // The choice is made as in the serial Login, but with this driver's own codes; the two sets
    // must not be mixed.
    const BYTE code = stored ? (keyB ? acr120::USB_STORED_KEY_B : acr120::USB_STORED_KEY_A)
                             : (keyB ? acr120::USB_KEY_B : acr120::USB_KEY_A);
    return m_driver.ACR120_Login(handle, sectorArgument, code, keyNumber, key);
}

template <> INT16 CUsbBus::Read(INT16 handle, BYTE, BYTE block, BYTE* data) {
    return m_driver.ACR120_Read(handle, block, data);
}

template <> INT16 CUsbBus::Write(INT16 handle, BYTE, BYTE block, BYTE* data) {
    return m_driver.ACR120_Write(handle, block, data);
}

template <> INT16 CUsbBus::ReadValue(INT16 handle, BYTE, BYTE block, INT32* value) {
    return m_driver.ACR120_ReadValue(handle, block, value);
}

template <> INT16 CUsbBus::WriteValue(INT16 handle, BYTE, BYTE block, INT32 value) {
    return m_driver.ACR120_WriteValue(handle, block, value);
}

template <>
INT16 CUsbBus::Increment(INT16 handle, BYTE, BYTE block, INT32 amount, INT32* newValue) {
    // Neither the amount nor newValue is tested here or in the serial version; both reach the
    // driver binding as the caller gave them.
    return m_driver.ACR120_Inc(handle, block, amount, newValue);
}

template <>
INT16 CUsbBus::Decrement(INT16 handle, BYTE, BYTE block, INT32 amount, INT32* newValue) {
    return m_driver.ACR120_Dec(handle, block, amount, newValue);
}

template <> INT16 CUsbBus::TrailerReadBackResult() const {
    return acr120::ERR_UNKNOWN_READER_ERROR;
}

std::unique_ptr<IReaderBus> MakeSerialBus(CACR120Dll& driver) {
    return std::make_unique<CSerialBus>(driver);
}

// Making a bus does not touch the reader: the caller still has to call Open before any call that
// takes a handle.
std::unique_ptr<IReaderBus> MakeUsbBus(CACR120UDll& driver) {
    return std::make_unique<CUsbBus>(driver);
}

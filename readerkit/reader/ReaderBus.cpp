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
    void Close(INT16 handle) override {
        Logged(
            "ACR120_Close", [&] { return m_driver.ACR120_Close(handle); },
            [&](CDriverCall& call) { call.arguments = {CallNumber(handle)}; });
    }
    INT16 ListField(INT16 handle, BYTE station, CFieldList& field) override;
    void ConnectCard(INT16 handle, BYTE station, CCardInfo& card) override;
    // The specified sequence: the card selected again, then the login.
    INT16 Authenticate(INT16 handle, BYTE station, const CCardInfo& card, const CBusLogin& login,
                       bool cardJustSelected) override {
        if (!cardJustSelected) {
            const INT16 selected = Reselect(handle, station, card);
            if (selected < 0) {
                return selected;
            }
        }
        return Login(handle, station, login.sectorArgument, login.keyB, login.stored,
                     login.keyNumber, login.key);
    }
    INT16 WriteMasterKey(INT16 handle, BYTE station, BYTE keyNumber, BYTE* key) override;
    INT16 Read(INT16 handle, BYTE station, BYTE block, BYTE* data) override;
    INT16 Write(INT16 handle, BYTE station, BYTE block, BYTE* data) override;
    INT16 ReadValue(INT16 handle, BYTE station, BYTE block, INT32* value) override;
    INT16 WriteValue(INT16 handle, BYTE station, BYTE block, INT32 value) override;
    INT16 Increment(INT16 handle, BYTE station, BYTE block, INT32 amount, INT32* newValue) override;
    INT16 Decrement(INT16 handle, BYTE station, BYTE block, INT32 amount, INT32* newValue) override;
    INT16 TrailerReadBackResult() const override;
    std::vector<CFieldCard> CardsInField(const CFieldList& field) const override;

private:
    INT16 Reselect(INT16 handle, BYTE station, const CCardInfo& card);
    INT16 Login(INT16 handle, BYTE station, BYTE sectorArgument, bool keyB, bool stored,
                BYTE keyNumber, BYTE* key);
    // ACR120_MultiTagSelect of each driver: the card of the serial number.
    INT16 SelectSerial(INT16 handle, BYTE station, BYTE* serialNumber, BYTE tagType,
                       BYTE* selectedSerialNumber);
    INT16 SelectUsb(INT16 handle, BYTE serialLength, BYTE* serialNumber, BYTE& tagType,
                    BYTE& selectedLength, BYTE* selectedSerialNumber);
    // The driver call, told to the call log when the reader has one.
    template <class Call, class Describe>
    INT16 Logged(const char* entry, Call&& call, Describe&& describe) {
        return LoggedCall<INT16>(m_callLog, entry, call, describe);
    }

    Driver& m_driver;
};

using Arguments = std::vector<std::string>;

CDriverCallOutput Out(const char* name, std::string text) {
    return {name, std::move(text)};
}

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

// The serial driver reports no length: it follows from the type, or
// without a type from the serial number's bytes 4 to 6.
void SerialCardOf(bool haveType, BYTE tagType, const BYTE* serialNumber, CardType& cardType,
                  BYTE& serialLength) {
    cardType = CardTypeFromTag(tagType);
    if (haveType) {
        serialLength = cardType == CARD_TYPE_UNKNOWN             ? 0
                       : cardType == CARD_TYPE_MIFARE_ULTRALIGHT ? 7
                                                                 : 4;
    } else if (serialNumber[4] == 0 && serialNumber[5] == 0 && serialNumber[6] == 0) {
        cardType = CARD_TYPE_MIFARE_1K;
        serialLength = 4;
    } else {
        cardType = CARD_TYPE_MIFARE_ULTRALIGHT;
        serialLength = 7;
    }
}

} // namespace

void ThrowNotOnThisBus(const char* operation) {
    const std::string name = operation;
    if (name == "Increment" || name == "Decrement") {
        throw CCodedException(KERR_NO_VALUE_CHANGE, SOURCE_READER);
    }
    if (name == "WriteMasterKey" || name == "StoredKeyLogin") {
        throw CCodedException(KERR_NO_STORED_KEYS, SOURCE_READER);
    }
    throw CCodedException(KERR_NOT_ON_THIS_BUS, SOURCE_READER,
                          std::wstring(name.begin(), name.end()));
}

// A USB or PC/SC reader lists each card's type and serial number length.
std::vector<CFieldCard> IReaderBus::CardsInField(const CFieldList& field) const {
    std::vector<CFieldCard> cards(std::min<size_t>(field.count, acr120::USB_TAG_ROOM));
    for (size_t i = 0; i < cards.size(); ++i) {
        const BYTE* serialNumber = field.serialNumbers + i * acr120::SERIAL_NUMBER_SIZE;
        cards[i].tagType = field.tagTypes[i];
        cards[i].cardType = CardTypeFromTag(field.tagTypes[i]);
        cards[i].serialNumber.assign(
            serialNumber,
            serialNumber + std::min<size_t>(field.serialLengths[i], acr120::SERIAL_NUMBER_SIZE));
    }
    return cards;
}

// A serial reader answers to its station, which ACR120_GetID reports.
template <> void CSerialBus::Open(INT16 portIndex, INT16 openOption, INT16& handle, BYTE& station) {
    const INT16 opened = Logged(
        "ACR120_Open", [&] { return m_driver.ACR120_Open(portIndex, openOption); },
        [&](CDriverCall& call) {
            call.arguments = {CallNumber(portIndex), CallNumber(openOption)};
        });
    CheckDriverResult(opened);
    BYTE stationCount = 0;
    BYTE stations[256] = {};
    const INT16 result = Logged(
        "ACR120_GetID", [&] { return m_driver.ACR120_GetID(opened, &stationCount, stations); },
        [&](CDriverCall& call) {
            call.arguments = {CallNumber(opened), kCallFills, kCallFills};
            call.returned = {Out("stationCount", CallNumber(stationCount)),
                             Out("stations", CallBytes(stations, stationCount))};
        });
    if (result < 0 || stationCount == 0) {
        Close(opened);
        throw CACR120Exception(result < 0 ? result : acr120::ERR_INTERNAL);
    }
    handle = opened;
    station = stations[0];
    // Reader set-up; a reader that does not take it still works.
    BYTE value = 0;
    const INT16 read = Logged(
        "ACR120_ReadEEPROM",
        [&] { return m_driver.ACR120_ReadEEPROM(opened, station, kEepromRegister, &value); },
        [&](CDriverCall& call) {
            call.arguments = {CallNumber(opened), CallNumber(station), CallNumber(kEepromRegister),
                              kCallFills};
            call.returned = {Out("value", CallBytes(&value, 1))};
        });
    if (read == 0 && value == 0x42) {
        Logged(
            "ACR120_WriteEEPROM",
            [&] { return m_driver.ACR120_WriteEEPROM(opened, station, kEepromRegister, 0x46); },
            [&](CDriverCall& call) {
                call.arguments = {CallNumber(opened), CallNumber(station),
                                  CallNumber(kEepromRegister), CallNumber(0x46)};
            });
    }
}

template <> INT16 CSerialBus::ListField(INT16 handle, BYTE station, CFieldList& field) {
    field = CFieldList();
    const INT16 result = Logged(
        "ACR120_ListTag",
        [&] {
            return m_driver.ACR120_ListTag(handle, station, &field.count, &field.haveType,
                                           field.tagTypes, field.serialNumbers);
        },
        [&](CDriverCall& call) {
            const BYTE shown = std::min<BYTE>(field.count, acr120::SERIAL_TAG_ROOM);
            call.arguments = {CallNumber(handle), CallNumber(station), kCallFills,
                              kCallFills,         kCallFills,          kCallFills};
            call.returned = {
                Out("tagCount", CallNumber(field.count)),
                Out("haveType", CallNumber(LONG(field.haveType))),
                Out("tagTypes", CallBytes(field.tagTypes, shown)),
                Out("serialNumbers",
                    CallBytes(field.serialNumbers, shown * size_t(acr120::SERIAL_NUMBER_SIZE)))};
        });
    // A driver reporting more cards than the room is taken at the room.
    field.count = std::min<BYTE>(field.count, acr120::SERIAL_TAG_ROOM);
    return result;
}

// The serial driver takes the type it listed and a count of one serial
// number, and writes back the type it selected.
template <>
INT16 CSerialBus::SelectSerial(INT16 handle, BYTE station, BYTE* serialNumber, BYTE tagType,
                               BYTE* selectedSerialNumber) {
    UINT32 one = 1;
    BYTE selectedType = tagType;
    return Logged(
        "ACR120_MultiTagSelect",
        [&] {
            return m_driver.ACR120_MultiTagSelect(handle, station, serialNumber, &one,
                                                  &selectedType, selectedSerialNumber);
        },
        [&](CDriverCall& call) {
            call.arguments = {CallNumber(handle),
                              CallNumber(station),
                              CallBytes(serialNumber, acr120::SERIAL_NUMBER_SIZE),
                              CallNumber(1),
                              CallNumber(tagType),
                              kCallFills};
            call.returned = {Out("haveType", CallNumber(LONG(one))),
                             Out("tagType", CallNumber(selectedType)),
                             Out("selectedSerialNumber",
                                 CallBytes(selectedSerialNumber, acr120::SERIAL_NUMBER_SIZE))};
        });
}

template <> void CSerialBus::ConnectCard(INT16 handle, BYTE station, CCardInfo& card) {
    card = CCardInfo();
    CFieldList field;
    ListCards(*this, handle, station, field);
    card.tagType = field.haveType ? field.tagTypes[0] : 0;
    CheckDriverResult(
        SelectSerial(handle, station, field.serialNumbers, card.tagType, card.serialNumber));
    SerialCardOf(field.haveType != 0, card.tagType, card.serialNumber, card.cardType,
                 card.serialLength);
}

template <> std::vector<CFieldCard> CSerialBus::CardsInField(const CFieldList& field) const {
    std::vector<CFieldCard> cards(field.count);
    for (size_t i = 0; i < cards.size(); ++i) {
        const BYTE* serialNumber = field.serialNumbers + i * acr120::SERIAL_NUMBER_SIZE;
        cards[i].tagType = field.haveType ? field.tagTypes[i] : 0;
        BYTE length = 0;
        SerialCardOf(field.haveType != 0, cards[i].tagType, serialNumber, cards[i].cardType,
                     length);
        cards[i].serialNumber.assign(serialNumber, serialNumber + length);
    }
    return cards;
}

template <> INT16 CSerialBus::Reselect(INT16 handle, BYTE station, const CCardInfo& card) {
    BYTE serialNumber[acr120::SERIAL_NUMBER_SIZE];
    std::memcpy(serialNumber, card.serialNumber, sizeof serialNumber);
    BYTE scratch[acr120::SERIAL_NUMBER_SIZE];
    return SelectSerial(handle, station, serialNumber, card.tagType, scratch);
}

template <>
INT16 CSerialBus::WriteMasterKey(INT16 handle, BYTE station, BYTE keyNumber, BYTE* key) {
    return Logged(
        "ACR120_WriteMasterKey",
        [&] { return m_driver.ACR120_WriteMasterKey(handle, station, keyNumber, key); },
        [&](CDriverCall& call) {
            call.arguments = {CallNumber(handle), CallNumber(station), CallNumber(keyNumber),
                              CallKey(key)};
        });
}

template <>
INT16 CSerialBus::Login(INT16 handle, BYTE station, BYTE sectorArgument, bool keyB, bool stored,
                        BYTE keyNumber, BYTE* key) {
    const BYTE code = stored ? (keyB ? acr120::SERIAL_STORED_KEY_B : acr120::SERIAL_STORED_KEY_A)
                             : (keyB ? acr120::SERIAL_KEY_B : acr120::SERIAL_KEY_A);
    return Logged(
        "ACR120_Login",
        [&] {
            return m_driver.ACR120_Login(handle, station, sectorArgument, code, keyNumber, key);
        },
        [&](CDriverCall& call) {
            call.arguments = {CallNumber(handle), CallNumber(station),   CallNumber(sectorArgument),
                              CallNumber(code),   CallNumber(keyNumber), CallKey(key)};
        });
}

template <> INT16 CSerialBus::Read(INT16 handle, BYTE station, BYTE block, BYTE* data) {
    return Logged(
        "ACR120_Read", [&] { return m_driver.ACR120_Read(handle, station, block, data); },
        [&](CDriverCall& call) {
            call.arguments = {CallNumber(handle), CallNumber(station), CallNumber(block),
                              kCallFills};
            call.returned = {Out("data", CallBlock(block, data))};
        });
}

template <> INT16 CSerialBus::Write(INT16 handle, BYTE station, BYTE block, BYTE* data) {
    return Logged(
        "ACR120_Write", [&] { return m_driver.ACR120_Write(handle, station, block, data); },
        [&](CDriverCall& call) {
            call.arguments = {CallNumber(handle), CallNumber(station), CallNumber(block),
                              CallBlock(block, data)};
        });
}

template <> INT16 CSerialBus::ReadValue(INT16 handle, BYTE station, BYTE block, INT32* value) {
    return Logged(
        "ACR120_ReadValue",
        [&] { return m_driver.ACR120_ReadValue(handle, station, block, value); },
        [&](CDriverCall& call) {
            call.arguments = {CallNumber(handle), CallNumber(station), CallNumber(block),
                              kCallFills};
            call.returned = {Out("value", CallNumber(*value))};
        });
}

template <> INT16 CSerialBus::WriteValue(INT16 handle, BYTE station, BYTE block, INT32 value) {
    return Logged(
        "ACR120_WriteValue",
        [&] { return m_driver.ACR120_WriteValue(handle, station, block, value); },
        [&](CDriverCall& call) {
            call.arguments = {CallNumber(handle), CallNumber(station), CallNumber(block),
                              CallNumber(value)};
        });
}

template <>
INT16 CSerialBus::Increment(INT16 handle, BYTE station, BYTE block, INT32 amount, INT32* newValue) {
    return Logged(
        "ACR120_Inc", [&] { return m_driver.ACR120_Inc(handle, station, block, amount, newValue); },
        [&](CDriverCall& call) {
            call.arguments = {CallNumber(handle), CallNumber(station), CallNumber(block),
                              CallNumber(amount), kCallFills};
            call.returned = {Out("newValue", CallNumber(*newValue))};
        });
}

template <>
INT16 CSerialBus::Decrement(INT16 handle, BYTE station, BYTE block, INT32 amount, INT32* newValue) {
    return Logged(
        "ACR120_Dec", [&] { return m_driver.ACR120_Dec(handle, station, block, amount, newValue); },
        [&](CDriverCall& call) {
            call.arguments = {CallNumber(handle), CallNumber(station), CallNumber(block),
                              CallNumber(amount), kCallFills};
            call.returned = {Out("newValue", CallNumber(*newValue))};
        });
}

template <> INT16 CSerialBus::TrailerReadBackResult() const {
    // The two drivers report this case with different codes, so callers compare a trailer write's
    // result with this value and not with a constant of their own.
    return acr120::ERR_READ_AFTER_OPERATION;
}

template <> void CUsbBus::Open(INT16 portIndex, INT16, INT16& handle, BYTE&) {
    const INT16 opened = Logged(
        "ACR120_Open", [&] { return m_driver.ACR120_Open(portIndex); },
        [&](CDriverCall& call) { call.arguments = {CallNumber(portIndex)}; });
    CheckDriverResult(opened);
    handle = opened;
}

template <> INT16 CUsbBus::ListField(INT16 handle, BYTE, CFieldList& field) {
    field = CFieldList();
    const INT16 result = Logged(
        "ACR120_ListTags",
        [&] {
            return m_driver.ACR120_ListTags(handle, &field.count, field.tagTypes,
                                            field.serialLengths, field.serialNumbers);
        },
        [&](CDriverCall& call) {
            const BYTE shown = std::min<BYTE>(field.count, acr120::USB_TAG_ROOM);
            call.arguments = {CallNumber(handle), kCallFills, kCallFills, kCallFills, kCallFills};
            call.returned = {
                Out("tagCount", CallNumber(field.count)),
                Out("tagTypes", CallBytes(field.tagTypes, shown)),
                Out("serialLengths", CallBytes(field.serialLengths, shown)),
                Out("serialNumbers",
                    CallBytes(field.serialNumbers, shown * size_t(acr120::SERIAL_NUMBER_SIZE)))};
        });
    field.count = std::min<BYTE>(field.count, acr120::USB_TAG_ROOM);
    // Bytes behind a short serial number and unused entries are whatever
    // the driver left there: clear them so they never look like a change.
    for (int i = 0; i < acr120::USB_TAG_ROOM; ++i) {
        BYTE* entry = field.serialNumbers + i * acr120::SERIAL_NUMBER_SIZE;
        const size_t valid =
            i < field.count ? std::min<size_t>(field.serialLengths[i], acr120::SERIAL_NUMBER_SIZE)
                            : 0;
        std::memset(entry + valid, 0, acr120::SERIAL_NUMBER_SIZE - valid);
    }
    return result;
}

template <>
INT16 CUsbBus::SelectUsb(INT16 handle, BYTE serialLength, BYTE* serialNumber, BYTE& tagType,
                         BYTE& selectedLength, BYTE* selectedSerialNumber) {
    return Logged(
        "ACR120_MultiTagSelect",
        [&] {
            return m_driver.ACR120_MultiTagSelect(handle, serialLength, serialNumber, &tagType,
                                                  &selectedLength, selectedSerialNumber);
        },
        [&](CDriverCall& call) {
            call.arguments = {CallNumber(handle),
                              CallNumber(serialLength),
                              CallBytes(serialNumber, acr120::SERIAL_NUMBER_SIZE),
                              kCallFills,
                              kCallFills,
                              kCallFills};
            call.returned = {Out("tagType", CallNumber(tagType)),
                             Out("selectedLength", CallNumber(selectedLength)),
                             Out("selectedSerialNumber",
                                 CallBytes(selectedSerialNumber, acr120::SERIAL_NUMBER_SIZE))};
        });
}

template <> std::vector<CFieldCard> CUsbBus::CardsInField(const CFieldList& field) const {
    return IReaderBus::CardsInField(field);
}

template <> void CUsbBus::ConnectCard(INT16 handle, BYTE station, CCardInfo& card) {
    card = CCardInfo();
    CFieldList field;
    ListCards(*this, handle, station, field);
    CheckDriverResult(SelectUsb(handle, field.serialLengths[0], field.serialNumbers, card.tagType,
                                card.serialLength, card.serialNumber));
    // A driver's length never makes the object read past its 10 bytes.
    card.serialLength = std::min<BYTE>(card.serialLength, acr120::SERIAL_NUMBER_SIZE);
    card.cardType = CardTypeFromTag(card.tagType);
}

template <> INT16 CUsbBus::Reselect(INT16 handle, BYTE, const CCardInfo& card) {
    BYTE serialNumber[acr120::SERIAL_NUMBER_SIZE];
    std::memcpy(serialNumber, card.serialNumber, sizeof serialNumber);
    BYTE tagType = 0, length = 0;
    BYTE scratch[acr120::SERIAL_NUMBER_SIZE];
    return SelectUsb(handle, card.serialLength, serialNumber, tagType, length, scratch);
}

template <> INT16 CUsbBus::WriteMasterKey(INT16 handle, BYTE, BYTE keyNumber, BYTE* key) {
    return Logged(
        "ACR120_WriteMasterKey",
        [&] { return m_driver.ACR120_WriteMasterKey(handle, keyNumber, key); },
        [&](CDriverCall& call) {
            call.arguments = {CallNumber(handle), CallNumber(keyNumber), CallKey(key)};
        });
}

template <>
INT16 CUsbBus::Login(INT16 handle, BYTE, BYTE sectorArgument, bool keyB, bool stored,
                     BYTE keyNumber, BYTE* key) {
    const BYTE code = stored ? (keyB ? acr120::USB_STORED_KEY_B : acr120::USB_STORED_KEY_A)
                             : (keyB ? acr120::USB_KEY_B : acr120::USB_KEY_A);
    return Logged(
        "ACR120_Login",
        [&] { return m_driver.ACR120_Login(handle, sectorArgument, code, keyNumber, key); },
        [&](CDriverCall& call) {
            call.arguments = {CallNumber(handle), CallNumber(sectorArgument), CallNumber(code),
                              CallNumber(keyNumber), CallKey(key)};
        });
}

template <> INT16 CUsbBus::Read(INT16 handle, BYTE, BYTE block, BYTE* data) {
    return Logged(
        "ACR120_Read", [&] { return m_driver.ACR120_Read(handle, block, data); },
        [&](CDriverCall& call) {
            call.arguments = {CallNumber(handle), CallNumber(block), kCallFills};
            call.returned = {Out("data", CallBlock(block, data))};
        });
}

template <> INT16 CUsbBus::Write(INT16 handle, BYTE, BYTE block, BYTE* data) {
    return Logged(
        "ACR120_Write", [&] { return m_driver.ACR120_Write(handle, block, data); },
        [&](CDriverCall& call) {
            call.arguments = {CallNumber(handle), CallNumber(block), CallBlock(block, data)};
        });
}

template <> INT16 CUsbBus::ReadValue(INT16 handle, BYTE, BYTE block, INT32* value) {
    return Logged(
        "ACR120_ReadValue", [&] { return m_driver.ACR120_ReadValue(handle, block, value); },
        [&](CDriverCall& call) {
            call.arguments = {CallNumber(handle), CallNumber(block), kCallFills};
            call.returned = {Out("value", CallNumber(*value))};
        });
}

template <> INT16 CUsbBus::WriteValue(INT16 handle, BYTE, BYTE block, INT32 value) {
    return Logged(
        "ACR120_WriteValue", [&] { return m_driver.ACR120_WriteValue(handle, block, value); },
        [&](CDriverCall& call) {
            call.arguments = {CallNumber(handle), CallNumber(block), CallNumber(value)};
        });
}

template <>
INT16 CUsbBus::Increment(INT16 handle, BYTE, BYTE block, INT32 amount, INT32* newValue) {
    return Logged(
        "ACR120_Inc", [&] { return m_driver.ACR120_Inc(handle, block, amount, newValue); },
        [&](CDriverCall& call) {
            call.arguments = {CallNumber(handle), CallNumber(block), CallNumber(amount),
                              kCallFills};
            call.returned = {Out("newValue", CallNumber(*newValue))};
        });
}

template <>
INT16 CUsbBus::Decrement(INT16 handle, BYTE, BYTE block, INT32 amount, INT32* newValue) {
    return Logged(
        "ACR120_Dec", [&] { return m_driver.ACR120_Dec(handle, block, amount, newValue); },
        [&](CDriverCall& call) {
            call.arguments = {CallNumber(handle), CallNumber(block), CallNumber(amount),
                              kCallFills};
            call.returned = {Out("newValue", CallNumber(*newValue))};
        });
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

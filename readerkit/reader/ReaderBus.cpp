#include "readerkit/reader/ReaderBus.h"

#include "readerkit/errors/KitExceptions.h"
#include "readerkit/reader/ACR120Dll.h"
#include "readerkit/reader/ACR120UDll.h"

#include <algorithm>
#include <cstring>

namespace {

const BYTE kEepromRegister = 5;

} // namespace

CardType CardTypeFromTag(BYTE tagType) {
    switch (tagType) {
    case acr120::TAG_MIFARE_1K:
        return CARD_TYPE_MIFARE_1K;
    case acr120::TAG_MIFARE_4K:
        return CARD_TYPE_MIFARE_4K;
    case acr120::TAG_MIFARE_ULTRALIGHT:
        return CARD_TYPE_MIFARE_ULTRALIGHT;
    default:
        return CARD_TYPE_UNKNOWN;
    }
}

// A serial reader answers to its station, which ACR120_GetID reports.
void CSerialBus::Open(INT16 portIndex, INT16 openOption, INT16& handle, BYTE& station) {
    const INT16 opened = m_driver.ACR120_Open(portIndex, openOption);
    CheckDriverResult(opened);
    BYTE stationCount = 0;
    BYTE stations[256] = {};
    const INT16 result = m_driver.ACR120_GetID(opened, &stationCount, stations);
    if (result < 0 || stationCount == 0) {
        m_driver.ACR120_Close(opened);
        throw CACR120Exception(result < 0 ? result : acr120::ERR_INTERNAL);
    }
    handle = opened;
    station = stations[0];
    // Reader set-up; a reader that does not take it still works.
    BYTE value = 0;
    if (m_driver.ACR120_ReadEEPROM(opened, station, kEepromRegister, &value) == 0 &&
        value == 0x42) {
        m_driver.ACR120_WriteEEPROM(opened, station, kEepromRegister, 0x46);
    }
}

void CSerialBus::Close(INT16 handle) {
    m_driver.ACR120_Close(handle);
}

INT16 CSerialBus::ListField(INT16 handle, BYTE station, CFieldList& field) {
    field = CFieldList();
    const INT16 result = m_driver.ACR120_ListTag(handle, station, &field.count, &field.haveType,
                                                 field.tagTypes, field.serialNumbers);
    // A driver reporting more cards than the room is taken at the room.
    field.count = std::min<BYTE>(field.count, acr120::SERIAL_TAG_ROOM);
    return result;
}

void CSerialBus::ConnectCard(INT16 handle, BYTE station, CCardInfo& card) {
    card = CCardInfo();
    CFieldList field;
    CheckDriverResult(ListField(handle, station, field));
    if (field.count == 0) {
        throw CACR120Exception(acr120::ERR_NO_CARD);
    }
    card.tagType = field.haveType ? field.tagTypes[0] : 0;
    UINT32 one = 1;
    BYTE tagType = card.tagType;
    CheckDriverResult(m_driver.ACR120_MultiTagSelect(handle, station, field.serialNumbers, &one,
                                                     &tagType, card.serialNumber));
    card.cardType = CardTypeFromTag(card.tagType);
    // The serial driver reports no length: it follows from the type, or
    // without a type from the serial number's bytes 4 to 6.
    if (field.haveType) {
        card.serialLength = card.cardType == CARD_TYPE_UNKNOWN             ? 0
                            : card.cardType == CARD_TYPE_MIFARE_ULTRALIGHT ? 7
                                                                           : 4;
    } else if (card.serialNumber[4] == 0 && card.serialNumber[5] == 0 &&
               card.serialNumber[6] == 0) {
        card.cardType = CARD_TYPE_MIFARE_1K;
        card.serialLength = 4;
    } else {
        card.cardType = CARD_TYPE_MIFARE_ULTRALIGHT;
        card.serialLength = 7;
    }
}

INT16 CSerialBus::Reselect(INT16 handle, BYTE station, const CCardInfo& card) {
    BYTE serialNumber[acr120::SERIAL_NUMBER_SIZE];
    std::memcpy(serialNumber, card.serialNumber, sizeof serialNumber);
    UINT32 one = 1;
    BYTE tagType = card.tagType;
    BYTE scratch[acr120::SERIAL_NUMBER_SIZE];
    return m_driver.ACR120_MultiTagSelect(handle, station, serialNumber, &one, &tagType, scratch);
}

INT16 CSerialBus::WriteMasterKey(INT16 handle, BYTE station, BYTE keyNumber, BYTE* key) {
    return m_driver.ACR120_WriteMasterKey(handle, station, keyNumber, key);
}

INT16 CSerialBus::Login(INT16 handle, BYTE station, BYTE sectorArgument, bool keyB, bool stored,
                        BYTE keyNumber, BYTE* key) {
    const BYTE code = stored ? (keyB ? acr120::SERIAL_STORED_KEY_B : acr120::SERIAL_STORED_KEY_A)
                             : (keyB ? acr120::SERIAL_KEY_B : acr120::SERIAL_KEY_A);
    return m_driver.ACR120_Login(handle, station, sectorArgument, code, keyNumber, key);
}

INT16 CSerialBus::Read(INT16 handle, BYTE station, BYTE block, BYTE* data) {
    return m_driver.ACR120_Read(handle, station, block, data);
}

INT16 CSerialBus::Write(INT16 handle, BYTE station, BYTE block, BYTE* data) {
    return m_driver.ACR120_Write(handle, station, block, data);
}

void CUsbBus::Open(INT16 portIndex, INT16, INT16& handle, BYTE&) {
    const INT16 opened = m_driver.ACR120_Open(portIndex);
    CheckDriverResult(opened);
    handle = opened;
}

void CUsbBus::Close(INT16 handle) {
    m_driver.ACR120_Close(handle);
}

INT16 CUsbBus::ListField(INT16 handle, BYTE, CFieldList& field) {
    field = CFieldList();
    const INT16 result = m_driver.ACR120_ListTags(handle, &field.count, field.tagTypes,
                                                  field.serialLengths, field.serialNumbers);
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

void CUsbBus::ConnectCard(INT16 handle, BYTE station, CCardInfo& card) {
    card = CCardInfo();
    CFieldList field;
    CheckDriverResult(ListField(handle, station, field));
    if (field.count == 0) {
        throw CACR120Exception(acr120::ERR_NO_CARD);
    }
    CheckDriverResult(m_driver.ACR120_MultiTagSelect(handle, field.serialLengths[0],
                                                     field.serialNumbers, &card.tagType,
                                                     &card.serialLength, card.serialNumber));
    // A driver's length never makes the object read past its 10 bytes.
    card.serialLength = std::min<BYTE>(card.serialLength, acr120::SERIAL_NUMBER_SIZE);
    card.cardType = CardTypeFromTag(card.tagType);
}

INT16 CUsbBus::Reselect(INT16 handle, BYTE, const CCardInfo& card) {
    BYTE serialNumber[acr120::SERIAL_NUMBER_SIZE];
    std::memcpy(serialNumber, card.serialNumber, sizeof serialNumber);
    BYTE tagType = 0, length = 0;
    BYTE scratch[acr120::SERIAL_NUMBER_SIZE];
    return m_driver.ACR120_MultiTagSelect(handle, card.serialLength, serialNumber, &tagType,
                                          &length, scratch);
}

INT16 CUsbBus::WriteMasterKey(INT16 handle, BYTE, BYTE keyNumber, BYTE* key) {
    return m_driver.ACR120_WriteMasterKey(handle, keyNumber, key);
}

INT16 CUsbBus::Login(INT16 handle, BYTE, BYTE sectorArgument, bool keyB, bool stored,
                     BYTE keyNumber, BYTE* key) {
    const BYTE code = stored ? (keyB ? acr120::USB_STORED_KEY_B : acr120::USB_STORED_KEY_A)
                             : (keyB ? acr120::USB_KEY_B : acr120::USB_KEY_A);
    return m_driver.ACR120_Login(handle, sectorArgument, code, keyNumber, key);
}

INT16 CUsbBus::Read(INT16 handle, BYTE, BYTE block, BYTE* data) {
    return m_driver.ACR120_Read(handle, block, data);
}

INT16 CUsbBus::Write(INT16 handle, BYTE, BYTE block, BYTE* data) {
    return m_driver.ACR120_Write(handle, block, data);
}

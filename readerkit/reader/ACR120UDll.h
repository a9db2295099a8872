// Binding of the USB reader driver ACR120U.dll. Calls go straight to the
// driver, untraced; the members only forward.
#pragma once

#include "readerkit/reader/ACR120Api.h"
#include "readerkit/win32/Handles.h"

class CACR120UDll {
public:
    CACR120UDll() = default;
    ~CACR120UDll() { Unload(); }
    CACR120UDll(const CACR120UDll&) = delete;
    CACR120UDll& operator=(const CACR120UDll&) = delete;

    // Loads ACR120U.dll from the executable's directory and resolves every entry
    // point; false with the system's last error otherwise (127 for a missing one).
    bool Load(HMODULE executable);
    void Unload();
    bool IsComplete() const;

    INT16 ACR120_Open(INT16 port) { return m_open(port); }
    INT16 ACR120_Close(INT16 handle) { return m_close(handle); }
    INT16 ACR120_ListTags(INT16 handle, UINT8* tagCount, UINT8* tagTypes, UINT8* serialLengths,
                          UINT8* serialNumbers) {
        return m_listTags(handle, tagCount, tagTypes, serialLengths, serialNumbers);
    }
    INT16 ACR120_MultiTagSelect(INT16 handle, UINT8 serialLength, UINT8* serialNumber,
                                UINT8* tagType, UINT8* selectedLength,
                                UINT8* selectedSerialNumber) {
        return m_multiTagSelect(handle, serialLength, serialNumber, tagType, selectedLength,
                                selectedSerialNumber);
    }
    INT16 ACR120_WriteMasterKey(INT16 handle, UINT8 keyNumber, UINT8* key) {
        return m_writeMasterKey(handle, keyNumber, key);
    }
    INT16 ACR120_Login(INT16 handle, UINT8 sector, UINT8 keyType, UINT8 storedKeyNumber,
                       UINT8* key) {
        return m_login(handle, sector, keyType, storedKeyNumber, key);
    }
    INT16 ACR120_Read(INT16 handle, UINT8 block, UINT8* data) {
        return m_read(handle, block, data);
    }
    INT16 ACR120_Write(INT16 handle, UINT8 block, UINT8* data) {
        return m_write(handle, block, data);
    }

private:
    acr120::usb::OpenFn m_open = nullptr;
    acr120::usb::CloseFn m_close = nullptr;
    acr120::usb::ListTagsFn m_listTags = nullptr;
    acr120::usb::MultiTagSelectFn m_multiTagSelect = nullptr;
    acr120::usb::SelectFn m_select = nullptr;
    acr120::usb::WriteMasterKeyFn m_writeMasterKey = nullptr;
    acr120::usb::LoginFn m_login = nullptr;
    acr120::usb::ReadFn m_read = nullptr;
    acr120::usb::WriteFn m_write = nullptr;
    acr120::usb::ReadValueFn m_readValue = nullptr;
    acr120::usb::WriteValueFn m_writeValue = nullptr;
    acr120::usb::IncFn m_inc = nullptr;
    acr120::usb::DecFn m_dec = nullptr;
    acr120::usb::ReadEEPROMFn m_readEeprom = nullptr;
    acr120::usb::WriteEEPROMFn m_writeEeprom = nullptr;
    CModule m_module;
};

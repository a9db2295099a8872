// Binding of the serial reader driver ACR120.dll. Every entry point the kit
// calls has a member of the same name that calls it and, when a trace path is
// set, writes the call to the trace file; it returns the driver's result.
#pragma once

#include "readerkit/reader/ACR120Api.h"
#include "readerkit/win32/Handles.h"

#include <atomic>
#include <string>

class CACR120Dll {
public:
    CACR120Dll() = default;
    ~CACR120Dll() { Unload(); }
    CACR120Dll(const CACR120Dll&) = delete;
    CACR120Dll& operator=(const CACR120Dll&) = delete;

    // Loads ACR120.dll from the executable's directory and resolves every entry
    // point; false with the system's last error otherwise (127 for a missing one).
    bool Load(HMODULE executable);
    void Unload();
    bool IsComplete() const;

    // The trace is off while the path is empty (see WriteTrace). The path may
    // change while another thread (the card monitor) makes traced calls.
    void SetTraceFile(const std::wstring& path);
    std::wstring GetTraceFile() const;
    // Appends one trace line; true when written or when the trace is off. Never throws.
    bool WriteTrace(const std::wstring& callText) noexcept;

    INT16 ACR120_Open(INT16 port, INT16 option);
    INT16 ACR120_Close(INT16 handle);
    INT16 ACR120_GetID(INT16 handle, UINT8* stationCount, UINT8* stations);
    INT16 ACR120_ListTag(INT16 handle, UINT8 station, UINT8* tagCount, UINT32* haveType,
                         UINT8* tagTypes, UINT8* serialNumbers);
    INT16 ACR120_MultiTagSelect(INT16 handle, UINT8 station, UINT8* serialNumber, UINT32* haveType,
                                UINT8* tagType, UINT8* selectedSerialNumber);
    INT16 ACR120_WriteMasterKey(INT16 handle, UINT8 station, UINT8 keyNumber, UINT8* key);
    INT16 ACR120_Login(INT16 handle, UINT8 station, UINT8 sector, UINT8 keyType,
                       INT32 storedKeyNumber, UINT8* key);
    INT16 ACR120_Read(INT16 handle, UINT8 station, UINT8 block, UINT8* data);
    INT16 ACR120_Write(INT16 handle, UINT8 station, UINT8 block, UINT8* data);
    INT16 ACR120_ReadEEPROM(INT16 handle, UINT8 station, UINT8 reg, UINT8* value);
    INT16 ACR120_WriteEEPROM(INT16 handle, UINT8 station, UINT8 reg, UINT8 value);

private:
    bool Tracing() const { return m_tracing; }
    void Trace(const wchar_t* format, ...) noexcept;

    acr120::OpenFn m_open = nullptr;
    acr120::CloseFn m_close = nullptr;
    acr120::GetIDFn m_getId = nullptr;
    acr120::ListTagFn m_listTag = nullptr;
    acr120::SelectFn m_select = nullptr;
    acr120::MultiTagSelectFn m_multiTagSelect = nullptr;
    acr120::WriteMasterKeyFn m_writeMasterKey = nullptr;
    acr120::LoginFn m_login = nullptr;
    acr120::ReadFn m_read = nullptr;
    acr120::WriteFn m_write = nullptr;
    acr120::ReadValueFn m_readValue = nullptr;
    acr120::WriteValueFn m_writeValue = nullptr;
    acr120::IncFn m_inc = nullptr;
    acr120::DecFn m_dec = nullptr;
    acr120::ReadEEPROMFn m_readEeprom = nullptr;
    acr120::WriteEEPROMFn m_writeEeprom = nullptr;
    CModule m_module;
    std::wstring m_traceFile;
    // Guards m_traceFile; m_tracing tells a call whether to look at it at all.
    mutable CCriticalSection m_traceLock;
    std::atomic<bool> m_tracing{false};
};

/*
 * Binds the USB driver library: Load finds it beside the given module and looks up its entry
 * points, and Unload frees it and forgets them. The binding is usable only as a whole, which
 * IsComplete decides from the pointers.
 */
#include "readerkit/reader/ACR120UDll.h"

#include "readerkit/reader/DriverLibrary.h"

#include <string>

bool CACR120UDll::Load(HMODULE executable) {
    Unload();
    HMODULE library = LoadLibraryBeside(executable, L"ACR120U.dll");
    if (library == nullptr) {
        return false;
    }
    // The handle is stored before the lookups, so after an incomplete load the next Load or Unload
    // can still close it.
    m_module = CModule(library);
    ResolveEntry(library, "ACR120_Open", m_open);
    ResolveEntry(library, "ACR120_Close", m_close);
    ResolveEntry(library, "ACR120_ListTags", m_listTags);
    ResolveEntry(library, "ACR120_MultiTagSelect", m_multiTagSelect);
    ResolveEntry(library, "ACR120_Select", m_select);
    ResolveEntry(library, "ACR120_WriteMasterKey", m_writeMasterKey);
    ResolveEntry(library, "ACR120_Login", m_login);
    ResolveEntry(library, "ACR120_Read", m_read);
    ResolveEntry(library, "ACR120_Write", m_write);
    ResolveEntry(library, "ACR120_ReadValue", m_readValue);
    ResolveEntry(library, "ACR120_WriteValue", m_writeValue);
    ResolveEntry(library, "ACR120_Inc", m_inc);
    ResolveEntry(library, "ACR120_Dec", m_dec);
    ResolveEntry(library, "ACR120_ReadEEPROM", m_readEeprom);
    ResolveEntry(library, "ACR120_WriteEEPROM", m_writeEeprom);
    if (IsComplete()) {
        return true;
    }
    // Set last, so the caller sees this error whichever lookup failed.
    SetLastError(ERROR_PROC_NOT_FOUND);
    return false;
}

void CACR120UDll::Unload() {
    // The pointers are cleared only after Close succeeds; with no module held there is nothing to
    // do.
    if (!m_module || !m_module.Close()) {
        return;
    }
    m_open = nullptr;
    m_close = nullptr;
    m_listTags = nullptr;
    m_multiTagSelect = nullptr;
    m_select = nullptr;
    m_writeMasterKey = nullptr;
    m_login = nullptr;
    m_read = nullptr;
    m_write = nullptr;
    m_readValue = nullptr;
    m_writeValue = nullptr;
    m_inc = nullptr;
    m_dec = nullptr;
    m_readEeprom = nullptr;
    m_writeEeprom = nullptr;
}

// One missing entry makes the whole binding incomplete, and LoadDrivers in the reader then loads
// it again.
bool CACR120UDll::IsComplete() const {
    return m_open && m_close && m_listTags && m_multiTagSelect && m_select && m_writeMasterKey &&
           m_login && m_read && m_write && m_readValue && m_writeValue && m_inc && m_dec &&
           m_readEeprom && m_writeEeprom;
}

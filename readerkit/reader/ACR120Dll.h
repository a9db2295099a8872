// Binding of the serial reader driver ACR120.dll. Every entry point the kit
// calls has a member of the same name that calls it and, when a trace path is
// set, writes the call to the trace file; it returns the driver's result. The
// members come from the library's table (ACR120Api.h).
#pragma once

#include "readerkit/reader/DriverLibrary.h"
#include "readerkit/win32/Handles.h"

#include <atomic>
#include <string>

class CACR120Dll : public CDriverLibrary<acr120::SerialEntryPoints> {
public:
    CACR120Dll() : CDriverLibrary(L"ACR120.dll") {}

    // The trace is off while the path is empty (see WriteTrace). The path may
    // change while another thread (the card monitor) makes traced calls.
    void SetTraceFile(const std::wstring& path);
    std::wstring GetTraceFile() const;
    // Appends one trace line; true when written or when the trace is off. Never throws.
    bool WriteTrace(const std::wstring& callText) noexcept;

#define ACR120_MEMBER_CALLED(Name, parameters) INT16 ACR120_##Name parameters;
#define ACR120_MEMBER_GUARDED(Name, parameters) INT16 ACR120_##Name parameters;
#define ACR120_MEMBER_RESOLVED(Name, parameters)
#define ACR120_MEMBER(Name, parameters, arguments, use, ...) ACR120_MEMBER_##use(Name, parameters)
    ACR120_SERIAL_ENTRY_POINTS(ACR120_MEMBER)
#undef ACR120_MEMBER
#undef ACR120_MEMBER_RESOLVED
#undef ACR120_MEMBER_GUARDED
#undef ACR120_MEMBER_CALLED

private:
    bool Tracing() const {
        return m_tracing;
    }
    void Trace(const wchar_t* format, ...) noexcept;

    std::wstring m_traceFile;
    // Guards m_traceFile; m_tracing tells a call whether to look at it at all.
    mutable CCriticalSection m_traceLock;
    std::atomic<bool> m_tracing{false};
};

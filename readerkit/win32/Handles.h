// One small move-only owner per kind of system handle, and the scoped lock.
//
//   CModule           loaded library          FreeLibrary
//   CRegistryKey      open registry key       RegCloseKey
//   CFileHandle       file                    CloseHandle (invalid = INVALID_HANDLE_VALUE)
//   CKernelHandle     thread, event           CloseHandle (invalid = null)
//   CCriticalSection  critical section        DeleteCriticalSection
//   CScopedLock       enters a CCriticalSection for one scope
#pragma once

#include "readerkit/win32/SystemHeaders.h"

#include <utility>

// Traits::Invalid() is the one mark of an empty owner: the bool test, Close, Release and the
// default constructor all go by it, so each Traits type must give the value its system calls use
// for "no handle".
template <class Traits> class CUniqueHandle {
public:
    using Handle = typename Traits::Handle;

    CUniqueHandle() noexcept = default;
    explicit CUniqueHandle(Handle handle) noexcept : m_handle(handle) {}
    ~CUniqueHandle() { Close(); }
    CUniqueHandle(CUniqueHandle&& other) noexcept : m_handle(other.Release()) {}
    // The self-check matters: without it, Close would give up the very handle that Release is then
    // asked to pass on.
    CUniqueHandle& operator=(CUniqueHandle&& other) noexcept {
        if (this != &other) {
            Close();
            m_handle = other.Release();
        }
        return *this;
    }
    CUniqueHandle(const CUniqueHandle&) = delete;
    CUniqueHandle& operator=(const CUniqueHandle&) = delete;

    Handle Get() const noexcept { return m_handle; }
    explicit operator bool() const noexcept { return m_handle != Traits::Invalid(); }
    // Gives the handle up without closing it, so the caller now has to. The destructor then finds
    // an empty owner and does nothing.
    Handle Release() noexcept { return std::exchange(m_handle, Traits::Invalid()); }
    // Closes a held handle; false (handle kept) when the system refuses.
    bool Close() noexcept {
        if (m_handle == Traits::Invalid()) {
            return true;
        }
        if (!Traits::Close(m_handle)) {
            return false;
        }
        m_handle = Traits::Invalid();
        return true;
    }
    // For system calls that return a handle through a pointer. Closing first keeps an earlier
    // handle from being overwritten and lost.
    Handle* Receive() noexcept {
        Close();
        return &m_handle;
    }

private:
    Handle m_handle = Traits::Invalid();
};

struct ModuleTraits {
    using Handle = HMODULE;
    static Handle Invalid() { return nullptr; }
    static bool Close(Handle h) { return FreeLibrary(h) != FALSE; }
};
struct RegistryKeyTraits {
    using Handle = HKEY;
    static Handle Invalid() { return nullptr; }
    // RegCloseKey returns an error code, where zero is success, not a BOOL as the other closing
    // calls do.
    static bool Close(Handle h) { return RegCloseKey(h) == ERROR_SUCCESS; }
};
struct FileTraits {
    using Handle = HANDLE;
    // CreateFile reports failure with this value, not with null, so files need traits apart from
    // KernelTraits.
    static Handle Invalid() { return INVALID_HANDLE_VALUE; }
    static bool Close(Handle h) { return CloseHandle(h) != FALSE; }
};
struct KernelTraits {
    using Handle = HANDLE;
    static Handle Invalid() { return nullptr; }
    static bool Close(Handle h) { return CloseHandle(h) != FALSE; }
};

using CModule = CUniqueHandle<ModuleTraits>;
using CRegistryKey = CUniqueHandle<RegistryKeyTraits>;
using CFileHandle = CUniqueHandle<FileTraits>;
using CKernelHandle = CUniqueHandle<KernelTraits>;

// Windows forbids copying or moving an initialized CRITICAL_SECTION, hence no copies. The owning
// thread may enter again, but must leave as many times as it entered.
class CCriticalSection {
public:
    CCriticalSection() noexcept { InitializeCriticalSection(&m_section); }
    ~CCriticalSection() { DeleteCriticalSection(&m_section); }
    CCriticalSection(const CCriticalSection&) = delete;
    CCriticalSection& operator=(const CCriticalSection&) = delete;

    void Enter() noexcept { EnterCriticalSection(&m_section); }
    void Leave() noexcept { LeaveCriticalSection(&m_section); }

private:
    CRITICAL_SECTION m_section;
};

class CScopedLock {
public:
    explicit CScopedLock(CCriticalSection& section) noexcept : m_section(section) {
        m_section.Enter();
    }
    ~CScopedLock() { m_section.Leave(); }
    CScopedLock(const CScopedLock&) = delete;
    CScopedLock& operator=(const CScopedLock&) = delete;

private:
    // A reference, so the section must outlive the lock.
    CCriticalSection& m_section;
};

/// @file
/// One small move-only owner per kind of system handle, and the scoped lock.
///
/// @verbatim
///   CModule           loaded library          FreeLibrary
///   CRegistryKey      open registry key       RegCloseKey
///   CFileHandle       file                    CloseHandle (invalid = INVALID_HANDLE_VALUE)
///   CKernelHandle     thread, event           CloseHandle (invalid = null)
///   CCriticalSection  critical section        DeleteCriticalSection
///   CScopedLock       enters a CCriticalSection for one scope
/// @endverbatim
#pragma once

#include "readerkit/win32/SystemHeaders.h"

#include <utility>

/// A move-only owner of one system handle, closed by Traits::Close when the
/// owner goes (WIL's unique handles in spirit). Not thread-safe: one owner,
/// one thread at a time.
template <class Traits> class CUniqueHandle {
public:
    using Handle = typename Traits::Handle; ///< the system's handle type

    /// Holds no handle.
    CUniqueHandle() noexcept = default;
    /// Takes the handle over.
    explicit CUniqueHandle(Handle handle) noexcept : m_handle(handle) {}
    /// Closes the handle held.
    ~CUniqueHandle() { Close(); }
    /// Takes the other's handle; the other holds none.
    CUniqueHandle(CUniqueHandle&& other) noexcept : m_handle(other.Release()) {}
    /// Closes the handle held, then takes the other's.
    CUniqueHandle& operator=(CUniqueHandle&& other) noexcept {
        if (this != &other) {
            Close();
            m_handle = other.Release();
        }
        return *this;
    }
    CUniqueHandle(const CUniqueHandle&) = delete;            ///< one owner
    CUniqueHandle& operator=(const CUniqueHandle&) = delete; ///< one owner

    /// The handle, still owned.
    Handle Get() const noexcept { return m_handle; }
    /// Whether a handle is held.
    explicit operator bool() const noexcept { return m_handle != Traits::Invalid(); }
    /// Gives the handle up without closing it.
    Handle Release() noexcept { return std::exchange(m_handle, Traits::Invalid()); }
    /// Closes a held handle; false (handle kept) when the system refuses.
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
    /// Closes a held handle and gives its place, for a call that returns a
    /// handle through a pointer.
    Handle* Receive() noexcept {
        Close();
        return &m_handle;
    }

private:
    Handle m_handle = Traits::Invalid();
};

/// @cond INTERNAL
/// A loaded library: FreeLibrary.
struct ModuleTraits {
    using Handle = HMODULE;                                         ///< the handle type
    static Handle Invalid() { return nullptr; }                     ///< no handle
    static bool Close(Handle h) { return FreeLibrary(h) != FALSE; } ///< frees it
};
/// An open registry key: RegCloseKey.
struct RegistryKeyTraits {
    using Handle = HKEY;                                                    ///< the handle type
    static Handle Invalid() { return nullptr; }                             ///< no handle
    static bool Close(Handle h) { return RegCloseKey(h) == ERROR_SUCCESS; } ///< closes it
};
/// A file: CloseHandle, INVALID_HANDLE_VALUE for none.
struct FileTraits {
    using Handle = HANDLE;                                          ///< the handle type
    static Handle Invalid() { return INVALID_HANDLE_VALUE; }        ///< no handle
    static bool Close(Handle h) { return CloseHandle(h) != FALSE; } ///< closes it
};
/// A thread, event or other kernel object: CloseHandle, null for none.
struct KernelTraits {
    using Handle = HANDLE;                                          ///< the handle type
    static Handle Invalid() { return nullptr; }                     ///< no handle
    static bool Close(Handle h) { return CloseHandle(h) != FALSE; } ///< closes it
};
/// @endcond

using CModule = CUniqueHandle<ModuleTraits>;           ///< a loaded library
using CRegistryKey = CUniqueHandle<RegistryKeyTraits>; ///< an open registry key
using CFileHandle = CUniqueHandle<FileTraits>;         ///< a file
using CKernelHandle = CUniqueHandle<KernelTraits>;     ///< a thread or an event

/// A critical section, deleted with its owner; enter it through CScopedLock.
class CCriticalSection {
public:
    /// An initialised critical section.
    CCriticalSection() noexcept { InitializeCriticalSection(&m_section); }
    /// Deletes it; no thread may hold it then.
    ~CCriticalSection() { DeleteCriticalSection(&m_section); }
    CCriticalSection(const CCriticalSection&) = delete;            ///< one owner
    CCriticalSection& operator=(const CCriticalSection&) = delete; ///< one owner

    /// Waits for the section and enters it (again, on the thread that holds it).
    void Enter() noexcept { EnterCriticalSection(&m_section); }
    /// Leaves it once.
    void Leave() noexcept { LeaveCriticalSection(&m_section); }

private:
    CRITICAL_SECTION m_section;
};

/// Holds a critical section for one scope: entered when made, left when gone.
class CScopedLock {
public:
    /// Enters the section.
    explicit CScopedLock(CCriticalSection& section) noexcept : m_section(section) {
        m_section.Enter();
    }
    /// Leaves the section.
    ~CScopedLock() { m_section.Leave(); }
    CScopedLock(const CScopedLock&) = delete;            ///< one scope
    CScopedLock& operator=(const CScopedLock&) = delete; ///< one scope

private:
    // A reference, so the section must outlive the lock.
    CCriticalSection& m_section;
};

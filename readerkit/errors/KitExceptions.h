// The kit's exceptions. Every failure the kit detects is thrown by value as one
// of these and caught by reference to ICOMSrvException.
//
//   ICOMSrvException    GetCode / GetDescription / GetSource
//   CSrvExceptionBase   holds hr, source and the finished description
//   CCodedException     kit codes (KitErrorCode)
//   CACR120Exception    negative driver results
//   CSystemException    system HRESULTs, described by the system message table
//   CMifareException    Mifare codes (MifareErrorCode)
#pragma once

#include "readerkit/win32/SystemHeaders.h"

#include <memory>
#include <new>
#include <string>

enum KitErrorCode : LONG {
    KERR_INVALID_PARAMETER = 0,
    KERR_READER_NOT_CONNECTED = 1,
    KERR_READER_CONNECTED = 2,
    KERR_CARD_NOT_CONNECTED = 3,
    KERR_READER_NAME_NOT_SET = 4,
    KERR_READER_TYPE_NOT_SUPPORTED = 5,
    KERR_DLL_MISSING = 6,
    KERR_NOT_SUPPORTED = 7,
    KERR_UNEXPECTED_TOKEN_RESPONSE = 8,
    KERR_TOKEN_CODE_INCORRECT = 9,
    KERR_ACCESS_CODE_TOO_LONG = 10,
    KERR_TOKEN_ACCESS_DENIED = 11,
    KERR_UNSUPPORTED_TOKEN_TYPE = 12,
    KERR_ACCESS_CODE_NOT_IN_CODE_PAGE = 13,
    KERR_NDEF_NOT_FORMATTED = 14,
    KERR_NDEF_MALFORMED = 15,
    KERR_NDEF_TOO_LARGE = 16,
    KERR_SMART_CARD_SERVICE = 17,
    KERR_READER_UNAVAILABLE = 18,
    KERR_NO_VALUE_CHANGE = 19,
    KERR_NO_STORED_KEYS = 20,
};

enum MifareErrorCode : LONG {
    MERR_TBLOCK_WRITE = 0,
};

// Source names of the raising components.
extern const wchar_t* const SOURCE_READER; // "ACR120Base"
extern const wchar_t* const SOURCE_DRIVER; // "ACR120"
extern const wchar_t* const SOURCE_MIFARE; // "PCSCCard_Mifare"

// Immutable wide text shared between copies of an exception. Copying only
// changes an atomic reference count, so reading a text never throws and a
// copy outlives the exception it came from.
class CSharedText {
public:
    CSharedText() noexcept = default;
    // Throws std::bad_alloc.
    explicit CSharedText(const wchar_t* text);

    const wchar_t* c_str() const noexcept { return m_text ? m_text->c_str() : L""; }
    std::wstring str() const { return c_str(); }
    bool empty() const noexcept { return !m_text || m_text->empty(); }

private:
    std::shared_ptr<const std::wstring> m_text;
};

class ICOMSrvException {
public:
    virtual HRESULT GetCode() const = 0;
    virtual CSharedText GetDescription() const = 0;
    virtual CSharedText GetSource() const = 0;

protected:
    ~ICOMSrvException() = default;
};

class CSrvExceptionBase : public ICOMSrvException {
public:
    CSrvExceptionBase(HRESULT hr, const wchar_t* source, const wchar_t* description) noexcept;

    HRESULT GetCode() const override { return m_hr; }
    CSharedText GetDescription() const override { return m_description; }
    CSharedText GetSource() const override { return m_source; }

protected:
    // Source first, then description; a text that cannot be stored for lack of
    // memory stays empty, and so does every text after it.
    explicit CSrvExceptionBase(HRESULT hr) noexcept : m_hr(hr) {}
    template <class Describe> void StoreTexts(const wchar_t* source, Describe describe) noexcept {
        try {
            m_source = CSharedText(source);
            m_description = CSharedText(describe().c_str());
        } catch (const std::bad_alloc&) {
        }
    }

    CSharedText m_source;
    CSharedText m_description;
    HRESULT m_hr;
};

class CCodedException : public CSrvExceptionBase {
public:
    CCodedException(LONG code, const wchar_t* source) noexcept;
    CCodedException(const CCodedException&) = default;

    // Stores the code and returns the kit table's text in the thread's language.
    virtual std::wstring CodeToMessage(LONG code);
    LONG GetKitCode() const noexcept { return m_code; }

protected:
    LONG m_code = 0;
};

class CACR120Exception : public CSrvExceptionBase {
public:
    explicit CACR120Exception(INT16 code) noexcept;
    CACR120Exception(const CACR120Exception&) = default;

    INT16 GetDriverCode() const noexcept { return m_code; }

private:
    INT16 m_code;
};

class CSystemException : public CSrvExceptionBase {
public:
    CSystemException(HRESULT hr, const wchar_t* source) noexcept;
    CSystemException(const CSystemException&) = default;
};

class CMifareException : public CSrvExceptionBase {
public:
    CMifareException(LONG code, const wchar_t* source) noexcept;
    CMifareException(const CMifareException&) = default;

    std::wstring CodeToMessage(LONG code);
    LONG GetMifareCode() const noexcept { return m_code; }

private:
    LONG m_code = 0;
};

// The driver table's text for a 16-bit driver result, in the thread's language.
std::wstring DriverErrorMessage(INT16 code);

// Throws CACR120Exception when the 16-bit result is negative.
inline void CheckDriverResult(INT16 result) {
    if (result < 0) {
        throw CACR120Exception(result);
    }
}

// Throws CSystemException when hr is negative.
void CheckHResult(HRESULT hr, const wchar_t* source);

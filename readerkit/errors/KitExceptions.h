/// @file
/// The kit's exceptions. Every failure the kit detects is thrown by value as one
/// of these and caught by reference to ICOMSrvException.
///
/// @verbatim
///   ICOMSrvException    GetCode / GetDescription / GetSource
///   CSrvExceptionBase   holds hr, source and the finished description
///   CCodedException     kit codes (KitErrorCode)
///   CACR120Exception    negative driver results
///   CSystemException    system HRESULTs, described by the system message table
///   CMifareException    Mifare codes (MifareErrorCode)
/// @endverbatim
#pragma once

#include "readerkit/win32/SystemHeaders.h"

#include <memory>
#include <new>
#include <string>

/// The codes of CCodedException, the kit's own errors; each has an English
/// and a Russian text.
enum KitErrorCode : LONG {
    KERR_INVALID_PARAMETER = 0,         ///< an argument out of its range
    KERR_READER_NOT_CONNECTED = 1,      ///< the reader is not open
    KERR_READER_CONNECTED = 2,          ///< not allowed while the reader is open
    KERR_CARD_NOT_CONNECTED = 3,        ///< no card session (ConnectCard first)
    KERR_READER_NAME_NOT_SET = 4,       ///< Connect before SetPort
    KERR_READER_TYPE_NOT_SUPPORTED = 5, ///< a port name of no reader kind
    KERR_DLL_MISSING = 6,               ///< a driver library missing or incomplete
    KERR_NOT_SUPPORTED = 7,             ///< an operation the kit does not do
    KERR_UNEXPECTED_TOKEN_RESPONSE = 8, ///< the card answered what it should not
    KERR_TOKEN_CODE_INCORRECT = 9,      ///< the access code is wrong
    KERR_ACCESS_CODE_TOO_LONG = 10,     ///< an access key text of more than 6 bytes
    KERR_TOKEN_ACCESS_DENIED = 11,    ///< the keys given may not do it (no login, a plan's problem)
    KERR_UNSUPPORTED_TOKEN_TYPE = 12, ///< not a Mifare Classic card (Mini, 1K, 2K, 4K)
    KERR_ACCESS_CODE_NOT_IN_CODE_PAGE = 13, ///< a character the conversion code page lacks
    KERR_NDEF_NOT_FORMATTED = 14,           ///< no application directory lists an NDEF sector
    KERR_NDEF_MALFORMED = 15,               ///< the card's NDEF data is malformed
    KERR_NDEF_TOO_LARGE = 16,               ///< the NDEF message does not fit on the card
    KERR_SMART_CARD_SERVICE = 17,           ///< the smart card service is not running
    KERR_READER_UNAVAILABLE = 18, ///< the PC/SC reader is unplugged, or no reader has that name
    KERR_NO_VALUE_CHANGE = 19,    ///< increment or decrement on a PC/SC reader
    KERR_NO_STORED_KEYS = 20,     ///< keys stored in a PC/SC reader
    /// a trailer that would leave its sector unchangeable for good, unconfirmed
    KERR_IRREVERSIBLE_NOT_CONFIRMED = 21,
    KERR_NDEF_MESSAGE_MALFORMED = 22, ///< the NDEF message given to a writer is malformed
    KERR_NDEF_NOT_EMPTY = 23,         ///< a format of a card that holds an NDEF message
    KERR_NDEF_READ_ONLY = 24,         ///< the card's NDEF data is read-only
    KERR_NOT_ON_THIS_BUS = 25,        ///< an operation the reader's bus has no call for
    KERR_CARD_IN_USE = 26,            ///< another program holds the PC/SC reader's card
};

/// The codes of CMifareException.
enum MifareErrorCode : LONG {
    MERR_TBLOCK_WRITE = 0, ///< a sector trailer given to a plain block write
};

extern const wchar_t* const SOURCE_READER; ///< "ACR120Base": the reader object
extern const wchar_t* const SOURCE_DRIVER; ///< "ACR120": driver results
extern const wchar_t* const SOURCE_MIFARE; ///< "PCSCCard_Mifare": the Mifare layer

/// Immutable wide text shared between copies of an exception. Copying only
/// changes an atomic reference count, so reading a text never throws and a
/// copy outlives the exception it came from.
class CSharedText {
public:
    CSharedText() noexcept = default;
    /// Throws std::bad_alloc.
    explicit CSharedText(const wchar_t* text);

    /// The text; an empty one for a text never stored.
    const wchar_t* c_str() const noexcept { return m_text ? m_text->c_str() : L""; }
    /// A copy of the text; throws std::bad_alloc.
    std::wstring str() const { return c_str(); }
    /// Whether the text is empty.
    bool empty() const noexcept { return !m_text || m_text->empty(); }

private:
    std::shared_ptr<const std::wstring> m_text;
};

/// Every exception of the kit: catch it by reference. Reading it never throws.
class ICOMSrvException {
public:
    /// The failure's HRESULT: E_FAIL for kit, driver and Mifare errors, the
    /// system's result for a CSystemException.
    virtual HRESULT GetCode() const = 0;
    /// The message, in the language of the thread that raised it (Russian
    /// for a Russian thread locale, English otherwise).
    virtual CSharedText GetDescription() const = 0;
    /// The component that raised it: SOURCE_READER, SOURCE_DRIVER or SOURCE_MIFARE.
    virtual CSharedText GetSource() const = 0;

    /// @cond INTERNAL
protected:
    ~ICOMSrvException() = default;
    /// @endcond
};

/// The base of the kit's exceptions: the result code, the source and the
/// finished description, shared between copies.
class CSrvExceptionBase : public ICOMSrvException {
public:
    /// An exception with the texts given; a text that cannot be stored for
    /// lack of memory stays empty.
    CSrvExceptionBase(HRESULT hr, const wchar_t* source, const wchar_t* description) noexcept;

    HRESULT GetCode() const override { return m_hr; } ///< @copydoc ICOMSrvException::GetCode
    CSharedText GetDescription() const override {
        return m_description;
    } ///< @copydoc ICOMSrvException::GetDescription
    CSharedText GetSource() const override {
        return m_source;
    } ///< @copydoc ICOMSrvException::GetSource

    /// @cond INTERNAL
protected:
    /// Source first, then description; a text that cannot be stored for lack of
    /// memory stays empty, and so does every text after it.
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
    /// @endcond
};

/// A kit error (KitErrorCode), raised by the component named as its source.
class CCodedException : public CSrvExceptionBase {
public:
    /// The error of the code, with the kit table's text in the thread's language.
    CCodedException(LONG code, const wchar_t* source) noexcept;
    /// The same, saying what was wrong: the description is the table's text,
    /// ": " and the detail (the part of the card's data that is malformed,
    /// say), which stays in English in both languages.
    CCodedException(LONG code, const wchar_t* source, const std::wstring& detail) noexcept;
    /// A copy shares the texts.
    CCodedException(const CCodedException&) = default;

    /// Stores the code and returns the kit table's text in the thread's language.
    virtual std::wstring CodeToMessage(LONG code);
    /// The KitErrorCode.
    LONG GetKitCode() const noexcept { return m_code; }
    /// What was wrong, beyond the code's text; empty when nothing more is known.
    CSharedText GetDetail() const { return m_detail; }

    /// @cond INTERNAL
protected:
    LONG m_code = 0;
    CSharedText m_detail;
    /// @endcond
};

/// A negative result of a reader driver (-1000 to -4034), with the driver
/// table's text; every bus answers in these codes, so a refused login is
/// -4011 on every reader.
class CACR120Exception : public CSrvExceptionBase {
public:
    /// The error of the driver result, source SOURCE_DRIVER.
    explicit CACR120Exception(INT16 code) noexcept;
    /// A copy shares the texts.
    CACR120Exception(const CACR120Exception&) = default;

    /// The driver's result, as it gave it.
    INT16 GetDriverCode() const noexcept { return m_code; }

private:
    INT16 m_code;
};

/// A failed system call's HRESULT, described by the system's message table
/// (an empty description when it has no text for the code).
class CSystemException : public CSrvExceptionBase {
public:
    /// The error of the result, raised by source.
    CSystemException(HRESULT hr, const wchar_t* source) noexcept;
    /// A copy shares the texts.
    CSystemException(const CSystemException&) = default;
};

/// A Mifare error (MifareErrorCode) of the Mifare layer.
class CMifareException : public CSrvExceptionBase {
public:
    /// The error of the code, with the Mifare table's text in the thread's language.
    CMifareException(LONG code, const wchar_t* source) noexcept;
    /// A copy shares the texts.
    CMifareException(const CMifareException&) = default;

    /// Stores the code and returns the Mifare table's text in the thread's language.
    std::wstring CodeToMessage(LONG code);
    /// The MifareErrorCode.
    LONG GetMifareCode() const noexcept { return m_code; }

private:
    LONG m_code = 0;
};

/// The driver table's text for a 16-bit driver result, in the thread's language.
std::wstring DriverErrorMessage(INT16 code);

/// Throws CACR120Exception when the 16-bit result is negative.
inline void CheckDriverResult(INT16 result) {
    if (result < 0) {
        throw CACR120Exception(result);
    }
}

/// Throws CSystemException when hr is negative.
void CheckHResult(HRESULT hr, const wchar_t* source);

#include "readerkit/errors/KitExceptions.h"

#include "readerkit/errors/MessageTables.h"

const wchar_t* const SOURCE_READER = L"ACR120Base";
const wchar_t* const SOURCE_DRIVER = L"ACR120";
const wchar_t* const SOURCE_MIFARE = L"PCSCCard_Mifare";

CSharedText::CSharedText(const wchar_t* text)
    : m_text(std::make_shared<const std::wstring>(text ? text : L"")) {}

CSrvExceptionBase::CSrvExceptionBase(HRESULT hr, const wchar_t* source,
                                     const wchar_t* description) noexcept
    : m_hr(hr) {
    StoreTexts(source, [description] { return std::wstring(description ? description : L""); });
}

CCodedException::CCodedException(LONG code, const wchar_t* source) noexcept
    : CSrvExceptionBase(E_FAIL), m_code(code) {
    // The lookup runs inside StoreTexts' try block, so a failed allocation leaves the description
    // empty instead of escaping a noexcept constructor. During construction the virtual call
    // resolves to this class's version, not a derived override.
    StoreTexts(source, [this, code] { return CodeToMessage(code); });
}

CCodedException::CCodedException(LONG code, const wchar_t* source,
                                 const std::wstring& detail) noexcept
    : CSrvExceptionBase(E_FAIL), m_code(code) {
    StoreTexts(source, [this, code, &detail] {
        std::wstring text = CodeToMessage(code);
        if (!detail.empty()) {
            m_detail = CSharedText(detail.c_str());
            text += L": " + detail;
        }
        return text;
    });
}

std::wstring CCodedException::CodeToMessage(LONG code) {
    m_code = code;
    return KitErrorText(code, ThreadUsesRussian());
}

CACR120Exception::CACR120Exception(INT16 code) noexcept : CSrvExceptionBase(E_FAIL), m_code(code) {
    StoreTexts(SOURCE_DRIVER, [code] { return DriverErrorMessage(code); });
}

std::wstring DriverErrorMessage(INT16 code) {
    return DriverErrorText(code, ThreadUsesRussian());
}

CSystemException::CSystemException(HRESULT hr, const wchar_t* source) noexcept
    : CSrvExceptionBase(hr) {
    // A message too long for this buffer makes the call fail, which also leaves the description
    // empty.
    wchar_t text[256];
    text[0] = L'\0';
    // No text for the code leaves the description empty.
    if (FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, static_cast<DWORD>(hr), 0, text,
                       static_cast<DWORD>(std::size(text)), nullptr) == 0) {
        text[0] = L'\0';
    }
    StoreTexts(source, [&text] { return std::wstring(text); });
}

CMifareException::CMifareException(LONG code, const wchar_t* source) noexcept
    : CSrvExceptionBase(E_FAIL), m_code(code) {
    StoreTexts(source, [this, code] { return CodeToMessage(code); });
}

std::wstring CMifareException::CodeToMessage(LONG code) {
    m_code = code;
    return MifareErrorText(code, ThreadUsesRussian());
}

void CheckHResult(HRESULT hr, const wchar_t* source) {
    // Only negative values throw; S_FALSE (1) passes as success.
    if (FAILED(hr)) {
        throw CSystemException(hr, source);
    }
}

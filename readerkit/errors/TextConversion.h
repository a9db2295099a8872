/// @file
/// Wide to narrow text conversion and back with the kit's one process-wide code page.
///
/// @verbatim
///   CHResultException     failure of the string helpers, carrying an HRESULT
///   UseSystemAnsiCodePage switch every later conversion to the system ANSI code page
///   WideToNarrow          wide text -> bytes in the conversion code page
///   NarrowToWide          bytes in the conversion code page -> wide text
///   FitsConversionCodePage whether wide text survives the trip there and back
/// @endverbatim
#pragma once

#include "readerkit/win32/SystemHeaders.h"

#include <string>

/// Our stand-in for the string library's HRESULT exception: thrown when a
/// conversion fails, shown by the dialogs as "%08X".
class CHResultException {
public:
    /// The failure of the result.
    explicit CHResultException(HRESULT hr) noexcept : m_hr(hr) {}
    /// The HRESULT of the failure.
    HRESULT GetCode() const noexcept { return m_hr; }

private:
    HRESULT m_hr;
};

/// By default the kit converts with the ANSI code page of the converting
/// thread's locale; after this call, with the system ANSI code page, in every
/// thread. Call it first thing in a program, before other threads convert.
void UseSystemAnsiCodePage() noexcept;

/// CP_THREAD_ACP or CP_ACP, as chosen above.
UINT GetConversionCodePage() noexcept;

/// Wide text to bytes in the conversion code page. Characters the code page
/// cannot represent become its default character.
/// Throws CHResultException when the system refuses the conversion and
/// std::bad_alloc when memory runs out.
std::string WideToNarrow(const std::wstring& text);
/// True when every character of the text has its own bytes in the conversion
/// code page (none would become the default character).
bool FitsConversionCodePage(const std::wstring& text);
/// Bytes in the conversion code page to wide text; throws as WideToNarrow.
std::wstring NarrowToWide(const std::string& text);

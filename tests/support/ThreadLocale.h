// Sets the test thread's locale for one scope.
#pragma once

#include <windows.h>

class ScopedThreadLocale {
public:
    // The old locale is read before the body replaces it. Nested scopes restore correctly when
    // they end in reverse order on the thread that created them.
    explicit ScopedThreadLocale(LANGID language) : m_previous(GetThreadLocale()) {
        SetThreadLocale(MAKELCID(language, SORT_DEFAULT));
    }
    ~ScopedThreadLocale() { SetThreadLocale(m_previous); }
    ScopedThreadLocale(const ScopedThreadLocale&) = delete;
    ScopedThreadLocale& operator=(const ScopedThreadLocale&) = delete;

private:
    LCID m_previous;
};

inline const LANGID kEnglish = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
inline const LANGID kRussian = MAKELANGID(LANG_RUSSIAN, SUBLANG_RUSSIAN_RUSSIA);

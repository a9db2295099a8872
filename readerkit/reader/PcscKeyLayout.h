// How PC/SC readers take Mifare keys: LOAD KEYS's key structure and key
// number, and the key number a login names, differ by maker. The layouts
// known are tried in a fixed order, those in volatile memory before any in
// non-volatile memory (an EEPROM write each); the one that worked is kept for
// the reader's name while the process runs.
#pragma once

#include "readerkit/win32/SystemHeaders.h"

#include <string>

struct CPcscKeyLayout {
    BYTE structure;       // LOAD KEYS's P1: volatile (00) or non-volatile (20)
    BYTE loadNumber;      // LOAD KEYS's P2, unless numberIsKeyType
    BYTE loginNumber;     // the key number of GENERAL AUTHENTICATE
    bool numberIsKeyType; // LOAD KEYS's P2 is the key type (60, 61)
    const wchar_t* name;  // for the trace

    // LOAD KEYS's P2 for a key of the type.
    BYTE LoadNumber(bool keyB) const {
        return numberIsKeyType ? BYTE(keyB ? 0x61 : 0x60) : loadNumber;
    }
};

// The layouts in the order they are tried.
size_t PcscKeyLayoutCount();
const CPcscKeyLayout& PcscKeyLayoutAt(size_t index);

// The layout that worked for a reader of this name in this process; -1 for
// none yet. Threads: any.
int RememberedPcscKeyLayout(const std::wstring& readerName);
void RememberPcscKeyLayout(const std::wstring& readerName, int index);
// Forgets every layout remembered (for tests that play several readers of
// one name).
void ForgetPcscKeyLayouts();

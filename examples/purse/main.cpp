// A purse on a Mifare Classic card: sector 1 keeps a balance in block 4, a
// value block. Key A (the transport key, which a till knows) may pay from
// it, only key B (which the top-up desk keeps) may top it up.
//
// Usage: purse PORT KEY_B
//   PORT   the reader's port, COM1 or USB1 for example
//   KEY_B  the purse's key B, 12 hexadecimal digits
//
// It sets sector 1 up as a purse when it is not one yet, tops it up by 500,
// pays 120, then tries to pay more than the balance: the card refuses and the
// balance stays. Exit code 0 when the card behaved so, 1 otherwise.
#include <windows.h>

#include "readerkit/readerkit.h"

#include <cstdio>
#include <cwchar>
#include <cwctype>

namespace {

const BYTE kSector = 1;
const BYTE kPurseBlock = 4;
const BYTE kKeySlot = 0;
const BYTE kKeyA = 0x60, kKeyB = 0x61;
// Data blocks: read A/B, write B, increment B, decrement A/B.
const BYTE kPurseData = 6; // 110
// Trailer: key B hidden, so it can log in; key B rewrites the trailer.
const BYTE kPurseTrailer = 3; // 011

bool ParseKey(const wchar_t* text, BYTE key[6]) {
    if (std::wcslen(text) != 12) {
        return false;
    }
    for (int i = 0; i < 12; ++i) {
        if (!std::iswxdigit(text[i])) {
            return false;
        }
    }
    for (int i = 0; i < 6; ++i) {
        const wchar_t digits[3] = {text[2 * i], text[2 * i + 1], 0};
        key[i] = BYTE(std::wcstoul(digits, nullptr, 16));
    }
    return true;
}

// True when sector 1's trailer already holds the purse's access conditions.
bool IsPurse(CACR120Mifare& reader) {
    reader.ReadBlock(CACR120Mifare::TrailerBlockOf(kPurseBlock));
    BYTE conditions[4] = {};
    return MifareDecodeAccessBits(reader.Data().data() + 6, conditions) &&
           conditions[0] == kPurseData && conditions[1] == kPurseData &&
           conditions[2] == kPurseData && conditions[3] == kPurseTrailer;
}

// Formats the purse with a balance of 0, then locks the sector: from here on
// only key B writes, tops up and changes the trailer. The kit's planner
// checks first that the card lets the transport key write both, and that
// key B (given, so confirmed) keeps the sector in reach; the trailer goes
// last, so a break leaves a sector that is set up again next time.
void SetUpPurse(CACR120Mifare& reader, const BYTE transportKey[6], const BYTE keyB[6]) {
    CMifareWriteRequest request;
    CMifareBlockTarget purse, trailer;
    purse.block = kPurseBlock;
    MifareComposeValueBlock(0, kPurseBlock, purse.data);
    trailer.block = CACR120Mifare::TrailerBlockOf(kPurseBlock);
    MifareComposeTrailer(transportKey, kPurseData, kPurseData, kPurseData, kPurseTrailer, 0x00,
                         keyB, trailer.data);
    request.targets = {purse, trailer};
    request.keys = {MifareKeyOf(transportKey), MifareKeyOf(keyB)};
    request.trailerKeys = {{kSector, MIFARE_KEY_TYPE_A, MifareKeyOf(transportKey)},
                           {kSector, MIFARE_KEY_TYPE_B, MifareKeyOf(keyB)}};
    WriteAsPlanned(reader, request);
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    BYTE keyB[6];
    if (argc != 3 || !ParseKey(argv[2], keyB)) {
        std::wprintf(L"usage: purse PORT KEY_B (12 hexadecimal digits)\n");
        return 2;
    }
    try {
        CACR120Mifare reader;
        reader.SetPort(argv[1]);
        reader.Connect();
        CCardSession session(reader);
        BYTE transportKey[6];
        AccessKeyToKey(L"", transportKey);
        reader.SetKey(FALSE, kKeyA, kKeySlot, transportKey);

        reader.Login(kSector, FALSE, kKeyA, kKeySlot);
        if (IsPurse(reader)) {
            std::wprintf(L"sector 1 is a purse already\n");
        } else {
            SetUpPurse(reader, transportKey, keyB);
            std::wprintf(L"sector 1 is now a purse: key A pays, key B tops up\n");
        }
        // The planner's logins use key slot 0 too: the keys again.
        reader.SetKey(FALSE, kKeyA, kKeySlot, transportKey);
        reader.SetKey(FALSE, kKeyB, kKeySlot, keyB);

        reader.Login(kSector, FALSE, kKeyB, kKeySlot);
        std::wprintf(L"topped up 500: balance %ld\n", reader.IncrementValue(kPurseBlock, 500));

        reader.Login(kSector, FALSE, kKeyA, kKeySlot);
        const LONG balance = reader.DecrementValue(kPurseBlock, 120);
        std::wprintf(L"paid 120: balance %ld\n", balance);

        const LONG tooMuch = balance + 1;
        try {
            reader.DecrementValue(kPurseBlock, tooMuch);
            std::wprintf(L"paying %ld was not refused\n", tooMuch);
            return 1;
        } catch (const CACR120Exception& refusal) {
            std::wprintf(L"paying %ld refused: %ls (%d)\n", tooMuch,
                         refusal.GetDescription().str().c_str(), int(refusal.GetDriverCode()));
        }
        // A refusal halts the card until it is selected again; Login does that.
        reader.Login(kSector, FALSE, kKeyA, kKeySlot);
        const LONG after = reader.ReadValue(kPurseBlock);
        std::wprintf(L"balance still %ld\n", after);
        return after == balance ? 0 : 1;
    } catch (const ICOMSrvException& error) {
        std::wprintf(L"%ls\n", DescribeKitError(error).c_str());
    } catch (const CHResultException& error) {
        std::wprintf(L"%ls\n", DescribeHResultError(error.GetCode()).c_str());
    }
    return 1;
}

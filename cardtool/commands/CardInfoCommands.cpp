// info and keys: what a card is, and which keys open its sectors.
#include "cardtool/commands/Commands.h"

#include "cardtool/AccessText.h"
#include "cardtool/FieldWatch.h"
#include "cardtool/JsonText.h"
#include "cardtool/KeyList.h"
#include "cardtool/KeyMap.h"
#include "cardtool/commands/CommandSupport.h"
#include "cardtool/ToolError.h"
#include "tools/Utf8.h"

namespace {

// The found key of either type that the set allows, or "none".
std::wstring KeyThatMay(const CSectorKeys& found, MifareKeys allowed) {
    for (BYTE keyType : {MIFARE_KEY_TYPE_A, MIFARE_KEY_TYPE_B}) {
        const CSectorKey* key = found.OfType(keyType);
        if (key != nullptr && MifareKeyMay(allowed, keyType, found.conditions.Trailer())) {
            return std::wstring(keyType == MIFARE_KEY_TYPE_A ? L"key A " : L"key B ") +
                   KeyToHex(key->key.bytes);
        }
    }
    return L"none";
}

// Which found key reads and which writes each part of a sector: its data
// (each area apart when their conditions differ) and its trailer whole.
std::wstring DescribeKeyUse(const CSectorKeys& found) {
    const BYTE* conditions = found.conditions.conditions;
    const bool oneArea = conditions[0] == conditions[1] && conditions[1] == conditions[2];
    std::wstring text;
    for (int area = 0; area < (oneArea ? 1 : 3); ++area) {
        const std::wstring part = oneArea ? L"data" : L"data " + std::to_wstring(area);
        const CMifareDataRights rights = MifareDataRights(conditions[area]);
        text += (area ? L"  read " : L"read ") + part + L": " + KeyThatMay(found, rights.read) +
                L"  write " + part + L": " + KeyThatMay(found, rights.write);
    }
    return text + L"  write trailer: " + KeyThatMay(found, MifareTrailerWriters(conditions[3]));
}

} // namespace

int InfoCommand(const CCommandLine& line) {
    const std::vector<CMifareKey> keys = KeysOf(line);
    const bool json = line.Has(L"--json");
    WORD type = CARD_TYPE_UNKNOWN;
    std::wstring serial;
    {
        // Any card: the reader object's own connection, without Mifare's check.
        CACR120Base any;
        Connect(any, line.words[1]);
        CCardSession session(any);
        type = any.GetCardType();
        any.GetSerialNumber();
        serial = Hex(any.Data());
    }
    std::wstring text =
        std::wstring(L"card: ") + CardTypeText(type) + L"\nserial number: " + serial + L"\n";
    std::wstring jsonText = L"{\"card\": " + JsonString(CardTypeText(type)) +
                            L", \"serialNumber\": " + JsonString(serial);
    const auto finish = [&] {
        PrintText(stdout, json ? jsonText + L"}\n" : text);
        return 0;
    };
    if (MifareSectorCount(type) == 0) {
        return finish();
    }
    CACR120Mifare reader;
    Connect(reader, line.words[1]);
    CCardSession session(reader);
    CSectorLogin login(reader, true);
    CSectorRead first;
    if (ReadSector(login, 0, keys, first)) {
        CCardImage image = CCardImage::Unknown(MifareBytesOfSectors(reader.GetSectorCount()));
        std::copy(first.blocks.begin(), first.blocks.begin() + 16, image.bytes.begin());
        std::fill(image.known.begin(), image.known.begin() + 16, true);
        const std::wstring block0 = CheckBlock0(image);
        if (!block0.empty()) {
            text += L"warning: " + block0 + L"\n";
            jsonText += L", \"warning\": " + JsonString(block0);
        }
    }
    jsonText += L", \"sectors\": [";
    for (BYTE sector = 0; sector < reader.GetSectorCount(); ++sector) {
        wchar_t number[16];
        swprintf(number, 16, L"sector %2u  ", sector);
        const CSectorKeys found = FindSectorKeys(login, sector, keys);
        const bool opens = found.keyA.Known() || found.keyB.Known();
        jsonText += (sector ? L",\n  " : L"\n  ") + std::wstring(L"{\"sector\": ") +
                    std::to_wstring(sector) + L", \"opens\": " + (opens ? L"true" : L"false");
        if (!opens) {
            text += std::wstring(number) + L"no key given opens it\n";
            jsonText += L"}";
            continue;
        }
        text += number + DescribeKeyUse(found) + L"\n           " +
                DescribeAccess(found.shownTrailer + 6) + L"\n";
        jsonText += L", \"keys\": " + JsonString(DescribeKeyUse(found)) + L", \"access\": " +
                    JsonString(DescribeAccess(found.shownTrailer + 6)) + L"}";
    }
    jsonText += L"\n]";
    return finish();
}

int KeysCommand(const CCommandLine& line) {
    const std::vector<CMifareKey> keys = KeysOf(line);
    CACR120Mifare reader;
    Connect(reader, line.words[1]);
    CCardSession session(reader);
    const std::vector<CSectorKeyMap> map = MapKeys(reader, keys, &ShowProgress);
    EndProgress();
    if (line.Has(L"--json")) {
        std::wstring json = L"{\"sectors\": [";
        for (size_t sector = 0; sector < map.size(); ++sector) {
            const CSectorKeyMap& found = map[sector];
            json += (sector ? L",\n  " : L"\n  ") + std::wstring(L"{\"sector\": ") +
                    std::to_wstring(sector) + L", \"keyA\": " +
                    (found.keyAKnown ? JsonString(KeyToHex(found.keyA.bytes)) : L"null") +
                    L", \"keyB\": " +
                    (found.keyBKnown ? JsonString(KeyToHex(found.keyB.bytes)) : L"null") + L"}";
        }
        PrintText(stdout, json + L"\n]}\n");
        return 0;
    }
    for (size_t sector = 0; sector < map.size(); ++sector) {
        wchar_t number[16];
        swprintf(number, 16, L"sector %2zu  ", sector);
        const CSectorKeyMap& found = map[sector];
        PrintText(stdout, number + std::wstring(L"key A ") +
                              (found.keyAKnown ? KeyToHex(found.keyA.bytes) : L"unknown") +
                              L"  key B " +
                              (found.keyBKnown ? KeyToHex(found.keyB.bytes) : L"unknown") + L"\n");
    }
    return 0;
}

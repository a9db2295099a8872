#include "soak/SoakSessions.h"

#include "support/SimFixture.h"

#include "cardmemo/NoteCard.h"
#include "cardtool/CardDump.h"
#include "cardtool/ToolError.h"
#include "cardtool/ValueBlock.h"

#include <algorithm>
#include <cstring>
#include <cwchar>

namespace {

const BYTE kKeyTypeA = 0x60;

UINT64 Mix(UINT64 x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Bytes of a small generator seeded by one of the plan's numbers.
std::vector<BYTE> Bytes(UINT32 seed, size_t count) {
    std::vector<BYTE> bytes(count);
    UINT64 state = seed;
    for (BYTE& byte : bytes) {
        state = Mix(state);
        byte = BYTE(state);
    }
    return bytes;
}

std::string Hex(const std::vector<BYTE>& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (BYTE byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

// A data sector other than 0, and one of its data blocks.
BYTE DataSector(CACR120Mifare& reader, UINT32 number) {
    return BYTE(1 + number % (reader.GetSectorCount() - 1u));
}

void Login(CACR120Mifare& reader, BYTE sector, const BYTE key[6]) {
    reader.SetKey(FALSE, kKeyTypeA, 0, key);
    reader.Login(sector, FALSE, kKeyTypeA, 0);
}

// The conditions of a trailer the card lets show key B, and of one that hides it.
const BYTE kOpenTrailer = 1, kHiddenKeyBTrailer = 3;
const BYTE kPlaceholder[6] = {};

BYTE TrailerOf(BYTE sector) {
    return CACR120Mifare::TrailerBlockOf(CACR120Mifare::FirstBlockOf(sector));
}

// The value a value session sets its purse up with, where there is none.
LONG SetUpValue(const CSessionPlan& plan) {
    return LONG(plan.numbers[3] % 100000);
}

// Whether the block is a value block, read after a login to its sector.
bool HoldsValue(CACR120Mifare& reader, BYTE block) {
    reader.ReadBlock(block);
    LONG value = 0;
    BYTE address = 0;
    return MifareDecodeValueBlock(reader.Data().data(), value, address);
}

// The sector's trailer in the image with other conditions and key B; its key
// A and general purpose byte stay.
void SetTrailer(std::vector<BYTE>& image, BYTE sector, BYTE trailerCondition, const BYTE keyB[6]) {
    BYTE* trailer = &image[size_t(TrailerOf(sector)) * 16];
    BYTE keyA[6];
    std::copy_n(trailer, 6, keyA);
    MifareComposeTrailer(keyA, 0, 0, 0, trailerCondition, trailer[9], keyB, trailer);
}

// What a dump of the card knows of its trailers: key A (it reads with key
// A), and key B where the card shows it. In place of a hidden key B a raw
// file holds zeros, an MCT file marks it unknown.
void AsADumpHoldsIt(CRestoreRequest& request, BYTE sectors, bool raw) {
    request.known.assign(request.dump.size(), true);
    for (BYTE sector = 0; sector < sectors; ++sector) {
        const size_t keyB = size_t(TrailerOf(sector)) * 16 + 10;
        BYTE condition = 0;
        if (MifareBlockCondition(&request.dump[keyB - 4], TrailerOf(sector), condition) &&
            !MifareKeyBReadable(condition)) {
            std::fill_n(request.dump.begin() + long(keyB), 6, BYTE(0));
            std::fill_n(request.known.begin() + long(keyB), 6, raw);
        }
    }
}

} // namespace

const wchar_t* const SOAK_CARD_1K = L"soak1k";
const wchar_t* const SOAK_CARD_4K = L"soak4k";
const wchar_t* const SOAK_CARD_HIDDEN_KEYS = L"soakkeys";
const BYTE SOAK_SECRET_KEY_B[6] = {0x5E, 0xC2, 0xE7, 0x50, 0xA4, 0x0B};

void HideKeysB(std::vector<BYTE>& blankCard) {
    for (BYTE sector = 1; sector < 16; sector += 2) {
        SetTrailer(blankCard, sector, kHiddenKeyBTrailer, SOAK_SECRET_KEY_B);
    }
}

std::string NoteOf(const std::vector<BYTE>& image) {
    BYTE count = 0;
    const BYTE* list = MifareDefaultBlockList(
        image.size() == 4096 ? CARD_TYPE_MIFARE_4K : CARD_TYPE_MIFARE_1K, count);
    std::string longData;
    for (BYTE i = 0; i < count; ++i) {
        longData.append(reinterpret_cast<const char*>(&image[size_t(list[i]) * 16]), 16);
    }
    size_t length = BYTE(longData[0]) | size_t(BYTE(longData[1])) << 8;
    if (length > longData.size() - 2) {
        length = 0;
    }
    const std::string text = longData.substr(2, length);
    return text.substr(0, text.find('\0'));
}

bool ValueSetUp(const CSessionPlan& plan, BYTE block, const std::vector<BYTE>& bytes) {
    if (plan.kind != SESSION_VALUES && plan.kind != SESSION_TOOL_VALUE) {
        return false;
    }
    BYTE setUp[16];
    MifareComposeValueBlock(SetUpValue(plan), block, setUp);
    return std::equal(bytes.begin(), bytes.end(), setUp);
}

bool RestoresTrailers(const CSessionPlan& plan) {
    return plan.kind == SESSION_TOOL_RESTORE && plan.numbers[7] % 2 == 1;
}

std::string SessionLabel(const CSessionPlan& plan) {
    return std::string(SessionKindName(plan.kind)) + (RestoresTrailers(plan) ? " --trailers" : "");
}

const char* SessionKindName(SessionKind kind) {
    static const char* const names[SESSION_KINDS] = {"blocks",         "long data",
                                                     "values",         "CardMemo Save",
                                                     "CardMemo Load",  "CardMemo Personalize",
                                                     "cardtool dump",  "cardtool restore",
                                                     "cardtool value", "monitor"};
    return names[kind];
}

bool Writes(SessionKind kind) {
    return kind != SESSION_MEMO_LOAD && kind != SESSION_TOOL_DUMP && kind != SESSION_MONITOR;
}

CSessionPlan PlanSession(UINT32 seed, UINT32 session) {
    CSessionPlan plan;
    UINT64 state = Mix(Mix(seed) ^ session);
    auto next = [&] {
        state = Mix(state);
        return UINT32(state >> 16);
    };
    // Personalize changes every sector: a fair share, but not most sessions.
    const UINT32 kinds[] = {SESSION_BLOCKS,           SESSION_BLOCKS,     SESSION_LONG_DATA,
                            SESSION_LONG_DATA,        SESSION_VALUES,     SESSION_VALUES,
                            SESSION_MEMO_SAVE,        SESSION_MEMO_SAVE,  SESSION_MEMO_LOAD,
                            SESSION_MEMO_PERSONALIZE, SESSION_TOOL_DUMP,  SESSION_TOOL_RESTORE,
                            SESSION_TOOL_VALUE,       SESSION_TOOL_VALUE, SESSION_MONITOR};
    plan.kind = SessionKind(kinds[next() % (sizeof kinds / sizeof kinds[0])]);
    // A PC/SC reader has no value increments: value sessions use the others.
    const bool changesValues = plan.kind == SESSION_VALUES || plan.kind == SESSION_TOOL_VALUE;
    const wchar_t* const ports[] = {L"COM1", L"USB1", kPcscPort};
    plan.port = ports[next() % (changesValues ? 2 : 3)];
    const UINT32 card = next() % 4;
    plan.card = card == 0                                            ? SOAK_CARD_4K
                : card == 1 && plan.kind != SESSION_MEMO_PERSONALIZE ? SOAK_CARD_HIDDEN_KEYS
                                                                     : SOAK_CARD_1K;
    for (UINT32& number : plan.numbers) {
        number = next();
    }
    return plan;
}

void NewKeyOf(const CSessionPlan& plan, BYTE key[6]) {
    const std::vector<BYTE> bytes = Bytes(plan.numbers[0], 6);
    std::memcpy(key, bytes.data(), 6);
}

void RunCardSession(CACR120Mifare& reader, const CSessionPlan& plan, const BYTE key[6],
                    const std::vector<BYTE>& before, CSessionRecord& record) {
    CCardSession session(reader);
    reader.GetSerialNumber();
    record.uid = reader.Data();
    const UINT32* n = plan.numbers;
    CMifareKey cardKey;
    std::memcpy(cardKey.bytes, key, 6);
    switch (plan.kind) {
    case SESSION_BLOCKS: {
        const BYTE sector = DataSector(reader, n[0]);
        const BYTE block = BYTE(CACR120Mifare::FirstBlockOf(sector) + n[1] % 3);
        Login(reader, sector, key);
        reader.WriteBlock(block, Bytes(n[2], 16).data());
        reader.ReadBlock(block);
        record.output = Hex(reader.Data());
        break;
    }
    case SESSION_LONG_DATA: {
        const DWORD capacity = DWORD(reader.GetDataBlockCount()) * 16;
        const DWORD offset = n[0] % capacity;
        const DWORD length = 1 + n[1] % std::min<DWORD>(200, capacity - offset);
        Login(reader, 1, key);
        const std::vector<BYTE> data = Bytes(n[2], length);
        reader.WriteData(nullptr, 0, offset, data.data(), length);
        reader.ReadData(nullptr, 0, offset, length);
        record.output = Hex(reader.Data());
        break;
    }
    case SESSION_VALUES: {
        const BYTE sector = DataSector(reader, n[0]);
        const BYTE block = CACR120Mifare::FirstBlockOf(sector);
        Login(reader, sector, key);
        // A purse is set up first where there is none, unless the operation
        // sets the value itself.
        if (n[1] % 5 != 0 && !HoldsValue(reader, block)) {
            reader.WriteValue(block, SetUpValue(plan));
        }
        LONG value = 0;
        switch (n[1] % 5) {
        case 0:
            value = LONG(n[2] % 100000);
            reader.WriteValue(block, value);
            break;
        case 1:
        case 2:
            value = reader.IncrementValue(block, LONG(n[2] % 1000));
            break;
        case 3:
            value = reader.DecrementValue(block, LONG(n[2] % 1000));
            break;
        default:
            value = reader.ReadValue(block);
        }
        record.output = std::to_string(value);
        break;
    }
    case SESSION_MEMO_SAVE: {
        const std::vector<BYTE> letters = Bytes(n[1], n[0] % 400);
        std::string note;
        for (BYTE letter : letters) {
            note += char('a' + letter % 26);
        }
        SaveNote(reader, key, note);
        break;
    }
    case SESSION_MEMO_LOAD:
        record.output = LoadNote(reader, key);
        break;
    case SESSION_MEMO_PERSONALIZE: {
        BYTE newKey[6];
        NewKeyOf(plan, newKey);
        PersonalizeCard(reader, key, newKey);
        break;
    }
    case SESSION_TOOL_DUMP: {
        // As cardtool does without --partial: a sector the reader would not
        // open (a refused login, whatever its cause) means no dump.
        std::vector<int> unread;
        const CCardImage image = DumpCard(reader, {cardKey}, unread);
        if (!unread.empty()) {
            throw CToolError(L"sector " + std::to_wstring(unread.front()) + L" unread");
        }
        record.output = Hex(image.bytes);
        break;
    }
    case SESSION_TOOL_RESTORE: {
        // The card as it was, with up to three data blocks of other bytes,
        // as a raw or an MCT dump of it holds it.
        CRestoreRequest request;
        request.dump = before;
        const BYTE sectors = reader.GetSectorCount();
        // As cardtool does (without --force): a card swapped in may be of
        // another size, and is of another serial number.
        if (before.size() != (sectors == 40 ? 4096u : 1024u) ||
            !std::equal(record.uid.begin(), record.uid.end(), before.begin())) {
            throw CToolError(L"the dump is of another card");
        }
        AsADumpHoldsIt(request, sectors, n[6] % 2 == 0);
        for (UINT32 i = 0; i < n[0] % 4; ++i) {
            const BYTE sector = BYTE(1 + n[1 + i] % (sectors - 1u));
            const BYTE block = BYTE(CACR120Mifare::FirstBlockOf(sector) + n[4] % 3);
            const std::vector<BYTE> bytes = Bytes(n[5 + i % 3], 16);
            std::copy(bytes.begin(), bytes.end(), request.dump.begin() + block * 16);
        }
        // The dictionary holds the placeholder of a hidden key B too.
        request.keys = {cardKey, MifareKeyOf(kPlaceholder), MifareKeyOf(SOAK_SECRET_KEY_B)};
        request.trailers = RestoresTrailers(plan);
        if (request.trailers && std::wcscmp(plan.card, SOAK_CARD_HIDDEN_KEYS) == 0) {
            // One sector's key B shown or hidden, the new key B given for it.
            const BYTE sector = BYTE(1 + n[3] % (sectors - 1u));
            const bool hide = n[2] % 2 == 0;
            const BYTE* keyB = hide ? SOAK_SECRET_KEY_B : kFactoryTransportKey;
            SetTrailer(request.dump, sector, hide ? kHiddenKeyBTrailer : kOpenTrailer, keyB);
            std::fill_n(request.known.begin() + long(TrailerOf(sector)) * 16, 16, true);
            request.trailerKeys = {{sector, MIFARE_KEY_TYPE_B, MifareKeyOf(keyB)}};
        }
        // As cardtool does: nothing written when a block cannot be. A block
        // whose read was refused counts as differing: how many blocks are
        // written may differ from run to run, what the card ends with not.
        CSectorLogin login(reader, true);
        const CRestorePlan restore = PlanRestore(login, request);
        if (!restore.writes.problems.empty()) {
            throw CToolError(L"a block cannot be written");
        }
        CMifareWriteProgress progress;
        CarryOutWrites(login, restore.writes, progress);
        break;
    }
    case SESSION_TOOL_VALUE: {
        const BYTE sector = DataSector(reader, n[0]);
        const BYTE block = CACR120Mifare::FirstBlockOf(sector);
        const ValueOperation operation = ValueOperation(n[1] % 4);
        const LONG amount = operation == VALUE_SET ? LONG(n[2] % 100000) : LONG(n[2] % 1000);
        // As its owner does: "value --set" first where the block holds none.
        if (operation != VALUE_SET) {
            Login(reader, sector, key);
            if (!HoldsValue(reader, block)) {
                OperateOnValue(reader, block, VALUE_SET, SetUpValue(plan), {cardKey});
            }
        }
        record.output = std::to_string(OperateOnValue(reader, block, operation, amount, {cardKey}));
        break;
    }
    default:
        break;
    }
}

// The reader core: ports, stations, the cards in each field, selection,
// logins and block operations on the selected card.
#include "readersim/Simulator.h"

#include "readersim/ThisModule.h"

#include "readerkit/reader/ACR120Api.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace readersim {

namespace {

const int kPortCount = 8;
// The one station there is: CheckStation refuses other numbers.
const UINT8 kStationId = 1;

// Arguments up to 32 are the sector itself. Above that only multiples of 4 from 36 to 60 count,
// for sectors 33 to 39: 36 / 4 + 24 = 33 and 60 / 4 + 24 = 39. Others, such as 33 or 38, give -1.
int SectorFromLoginArgument(int argument) {
    if (argument <= 32) {
        return argument;
    }
    if (argument % 4 == 0 && argument >= 36 && argument <= 60) {
        return argument / 4 + 24;
    }
    return -1;
}

} // namespace

Simulator::Simulator(Bus bus, HMODULE module)
    : m_bus(bus), m_module(module), m_state(SimState::FolderFor(module)) {
    // A failure is not reported from here. If it left no readers.txt, HasReader is false for every
    // port and Open answers ERR_PORT_INVALID.
    std::wstring why;
    m_state.EnsureCreated(why);
    // A test of another program sets the fault it wants in that program's
    // drivers through the environment: READERSIM_LEAVE_AFTER=N makes the cards
    // leave the field after N more driver calls; READERSIM_LEAVE_DURING=N
    // makes them leave once the call after those has taken effect.
    // READERSIM_DELAY=ENTRY=MS[,ENTRY=MS...] delays those entry points' calls.
    char delays[256] = {};
    const DWORD delaysLength = GetEnvironmentVariableA("READERSIM_DELAY", delays, sizeof delays);
    // A value too long for the buffer returns the size it needs, which is not below the buffer's,
    // so the whole setting is passed over rather than read in part.
    if (delaysLength > 0 && delaysLength < sizeof delays) {
        std::string rest = delays;
        while (!rest.empty()) {
            const std::string item = rest.substr(0, rest.find(','));
            // An item shorter than the rest was ended by a comma, which is skipped with it.
            // "A=5,B=10" gives "A=5" and then "B=10", and the second leaves nothing.
            rest = item.size() < rest.size() ? rest.substr(item.size() + 1) : std::string();
            const size_t equals = item.find('=');
            if (equals != std::string::npos) {
                // The later of two items for one entry wins, and a value that does not start with
                // a number counts as 0.
                m_delays[item.substr(0, equals)] =
                    DWORD(strtoul(item.c_str() + equals + 1, nullptr, 10));
            }
        }
    }
    wchar_t calls[16] = {};
    // When both variables are set, READERSIM_LEAVE_AFTER is the one used.
    if (GetEnvironmentVariableW(L"READERSIM_LEAVE_AFTER", calls, 16) > 0) {
        m_leaveAfter = int(wcstol(calls, nullptr, 10));
    } else if (GetEnvironmentVariableW(L"READERSIM_LEAVE_DURING", calls, 16) > 0) {
        m_leaveAfter = int(wcstol(calls, nullptr, 10));
        m_leaveWithinCall = true;
    }
}

// Index 0 is COM1 or USB1. A PC/SC slot has the name stored for it, which is empty after a Reset,
// so callers that go through all slots must expect an empty name.
std::wstring Simulator::PortName(int index) const {
    if (m_bus == Bus::Pcsc) {
        return m_pcscPorts[index];
    }
    return (m_bus == Bus::Serial ? L"COM" : L"USB") + std::to_wstring(index + 1);
}

Simulator::ReaderSlot* Simulator::OpenSlot(INT16 handle, INT16& error) {
    if (handle < 0 || handle >= SLOT_COUNT || !m_slots[handle].open) {
        error = acr120::ERR_HANDLE_INVALID;
        return nullptr;
    }
    ReaderSlot& slot = m_slots[handle];
    // The readers file is asked on every call, so a reader removed by another process is noticed
    // at the next one. A file that cannot be read counts as a removed reader too. Once lost, the
    // handle stays lost even if the reader comes back; the port has to be opened again.
    if (!slot.lost && !m_state.HasReader(PortName(handle))) {
        slot.lost = true;
        slot.selectedCard.clear();
    }
    if (slot.lost) {
        error = acr120::ERR_HANDLE_INVALID;
        return nullptr;
    }
    return &slot;
}

std::wstring Simulator::ClaimPath(int index) const {
    return m_state.Folder() + L"\\ports\\claim-" + PortName(index);
}

// The port's claim file, open without sharing while the port is open, keeps
// a second process off it.
bool Simulator::ClaimPort(int index) {
    // EnsureCreated does not make this folder, so it is made here; that it may exist already does
    // not matter.
    CreateDirectoryW((m_state.Folder() + L"\\ports").c_str(), nullptr);
    // A file left by a process that died does no harm: its handle went with the process, and
    // OPEN_ALWAYS takes the existing file over.
    m_slots[index].claim =
        CFileHandle(CreateFileW(ClaimPath(index).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    return static_cast<bool>(m_slots[index].claim);
}

// The port counts from 0, and the handle returned is the same number, so a slot's index, its port
// and its handle are one. Stored keys and the EEPROM value are not touched, so they outlast
// closing and opening.
INT16 Simulator::Open(INT16 port) {
    CScopedLock lock(m_lock);
    if (port < 0 || port >= kPortCount || !m_state.HasReader(PortName(port))) {
        return acr120::ERR_PORT_INVALID;
    }
    ReaderSlot& slot = m_slots[port];
    // An unplugged reader's handle is given up when the reader is opened again.
    if (slot.open && !slot.lost) {
        return acr120::ERR_PORT_OCCUPIED;
    }
    // A lost slot still has its claim file open. Unless that is closed first, this process would
    // shut itself out in ClaimPort.
    slot.claim.Close();
    // If the claim then fails, the slot is left closed and not half open.
    slot.open = false;
    if (!ClaimPort(port)) {
        return acr120::ERR_PORT_OCCUPIED;
    }
    slot.open = true;
    slot.lost = false;
    slot.selectedCard.clear();
    return port;
}

INT16 Simulator::Close(INT16 handle) {
    CScopedLock lock(m_lock);
    // The checks are made here and not through OpenSlot, because OpenSlot refuses a lost reader,
    // whose handle must still be closable.
    if (handle < 0 || handle >= SLOT_COUNT || !m_slots[handle].open) {
        return acr120::ERR_HANDLE_INVALID;
    }
    ReaderSlot& slot = m_slots[handle];
    slot.open = false;
    slot.lost = false;
    slot.selectedCard.clear();
    // The claim allows no sharing, so the file cannot be deleted until it is closed. If another
    // process claims it in between, the deletion fails and that claim stands.
    slot.claim.Close();
    DeleteFileW(ClaimPath(handle).c_str());
    return 0;
}

INT16 Simulator::GetStations(INT16 handle, UINT8* count, UINT8* stations) {
    return OnSlot(handle, [&](ReaderSlot&) -> INT16 {
        if (count == nullptr || stations == nullptr) {
            return acr120::ERR_PARAMETER_INVALID;
        }
        *count = UINT8(m_stationCount);
        stations[0] = kStationId;
        return 0;
    });
}

INT16 Simulator::CheckStation(INT16 handle, UINT8 station) {
    return OnSlot(handle, [&](ReaderSlot&) -> INT16 {
        return station == kStationId ? 0 : acr120::ERR_PARAMETER_INVALID;
    });
}

// Brings the cached field of one reader up to the state on disk. If the field cannot be read, it
// returns false and leaves cards, field and selection as they were.
bool Simulator::RefreshField(int index, std::vector<std::wstring>& present) {
    std::vector<FieldEntry> field;
    std::wstring why;
    if (!m_state.Field(field, why)) {
        return false;
    }
    std::vector<std::wstring> names;
    for (const FieldEntry& entry : field) {
        if (entry.port == PortName(index)) {
            names.push_back(entry.card);
        }
    }
    // A card that cannot be loaded is not there for the reader.
    present.clear();
    for (const std::wstring& name : names) {
        // A card that stays in the field keeps its object, so a refresh does not undo what Select
        // or Authenticate did to it. Its dump is therefore not read again while it lies there.
        if (m_cards.count(name) == 0) {
            MifareCard card;
            std::wstring why;
            if (!m_state.LoadCard(name, card, why)) {
                continue;
            }
            m_cards[name] = card;
        }
        present.push_back(name);
    }
    // Compares the last known field with the new one. A card that has left is dropped from the
    // cache, so it is loaded from disk and starts afresh when it returns.
    for (const std::wstring& gone : m_field[index]) {
        if (std::none_of(present.begin(), present.end(),
                         [&](const std::wstring& card) { return SameCardName(card, gone); })) {
            m_cards.erase(gone);
        }
    }
    m_field[index] = present;
    ReaderSlot& slot = m_slots[index];
    // InField looks at m_field, so this must come after the new field is stored.
    if (!slot.selectedCard.empty() && !InField(index, slot.selectedCard)) {
        slot.selectedCard.clear();
    }
    return true;
}

// Answers from the last refresh and does not read the disk.
bool Simulator::InField(int index, const std::wstring& card) {
    return std::any_of(m_field[index].begin(), m_field[index].end(),
                       [&](const std::wstring& present) { return SameCardName(present, card); });
}

TagInfo Simulator::Describe(const MifareCard& card) const {
    // Starts from zeros, so the bytes behind a short serial number are 0 unless ListTags fills
    // them.
    TagInfo tag = {};
    tag.type = m_tagTypeOverride >= 0 ? UINT8(m_tagTypeOverride) : card.TagType();
    const std::vector<BYTE> uid = card.Uid();
    tag.serialLength = UINT8(uid.size());
    std::copy(uid.begin(), uid.end(), tag.serial);
    return tag;
}

// Lists the cards in the field, at most room of them. An odd list may change the cards or add
// extra tags first. The count reported can be set apart from the number written through
// m_reportedTagCount, where a negative value means the true number.
INT16 Simulator::ListTags(INT16 handle, int room, TagInfo* tags, int* written, UINT8* reportedCount,
                          bool* haveType) {
    return OnSlot(handle, [&](ReaderSlot&) -> INT16 {
        std::vector<std::wstring> present;
        if (!RefreshField(handle, present)) {
            return acr120::ERR_INTERNAL;
        }
        std::vector<TagInfo> extra;
        UINT32 odd = 0;
        if (TakeOddList(odd)) {
            MakeListOdd(handle, odd, present, extra);
        }
        *written = std::min<int>(int(present.size() + extra.size()), room);
        for (int i = 0; i < *written; ++i) {
            // The cards come first and the extra tags after them: with two cards and one extra
            // tag, i = 2 takes extra[0].
            tags[i] = size_t(i) < present.size() ? Describe(m_cards[present[i]])
                                                 : extra[size_t(i) - present.size()];
            if (m_staleSerialBytes) {
                // What a driver may leave behind the serial number in its buffer.
                for (int b = tags[i].serialLength; b < 10; ++b) {
                    // The mask keeps the sequence within 0 to 31, so the bytes run from 0xA0 to
                    // 0xBF and start over.
                    tags[i].serial[b] = BYTE(0xA0 + (m_staleSequence++ & 0x1F));
                }
            }
        }
        *reportedCount = UINT8(m_reportedTagCount >= 0 ? m_reportedTagCount.load() : *written);
        *haveType = m_haveType;
        return 0;
    });
}

// One number settles the whole case, so the same number and state give the same list. An odd one
// tries to swap a card, an even one adds a passing tag; the remaining bits choose the card or the
// serial number.
void Simulator::MakeListOdd(int index, UINT32 detail, std::vector<std::wstring>& present,
                            std::vector<TagInfo>& extra) {
    std::wstring why;
    std::vector<FieldEntry> field;
    std::vector<std::wstring> spare;
    if (detail % 2 == 1 && !present.empty() && m_state.Field(field, why)) {
        // Only cards that lie on no reader can be used, because PutCard refuses one that lies
        // somewhere already.
        for (const std::wstring& card : m_state.Cards()) {
            if (std::none_of(field.begin(), field.end(), [&](const FieldEntry& entry) {
                    return SameCardName(entry.card, card);
                })) {
                spare.push_back(card);
            }
        }
    }
    // Reached by even numbers, by an empty field and when no card is free. 0x0A0B0C02 gives the
    // serial number C4 0C 0B 0A.
    if (spare.empty()) {
        // A card passing by: a 1K of a serial number the soak's cards never have.
        TagInfo tag = {};
        tag.type = acr120::TAG_MIFARE_1K;
        tag.serialLength = 4;
        tag.serial[0] = 0xC4;
        tag.serial[1] = BYTE(detail >> 8);
        tag.serial[2] = BYTE(detail >> 16);
        tag.serial[3] = BYTE(detail >> 24);
        extra.push_back(tag);
        return;
    }
    // Another card in the first one's place.
    const std::wstring port = PortName(index);
    // The swap is written to the state, so other processes see it and it lasts beyond this list.
    // With detail 7 and two spare cards, 7 / 2 = 3 and 3 % 2 = 1 choose the second. The new card
    // goes to the end of the field.
    if (m_state.TakeCard(port, present[0], why) &&
        m_state.PutCard(port, spare[(detail / 2) % spare.size()], why)) {
        // ListTags builds its answer from present, so the list must be read again after the swap.
        RefreshField(index, present);
    }
}

INT16 Simulator::ListTagsInto(INT16 handle, int room, UINT8* count, UINT8* tagTypes,
                              UINT32* haveType, UINT8* serialLengths, UINT8* serialNumbers) {
    if (count == nullptr || tagTypes == nullptr || serialNumbers == nullptr) {
        return acr120::ERR_PARAMETER_INVALID;
    }
    std::vector<TagInfo> tags(static_cast<size_t>(room));
    bool typed = true;
    int written = 0;
    const INT16 result = ListTags(handle, room, tags.data(), &written, count, &typed);
    if (result < 0) {
        return result;
    }
    if (haveType != nullptr) {
        *haveType = typed ? 1 : 0;
    }
    for (int i = 0; i < written; ++i) {
        tagTypes[i] = typed || haveType == nullptr ? tags[i].type : 0;
        if (serialLengths != nullptr) {
            serialLengths[i] = tags[i].serialLength;
        }
        std::memcpy(serialNumbers + i * 10, tags[i].serial, 10);
    }
    return 0;
}

INT16 Simulator::SelectBySerial(INT16 handle, const BYTE* serial, int length, TagInfo* selected) {
    return OnSlot(handle, [&](ReaderSlot& slot) -> INT16 {
        if (serial == nullptr || length < 0 || length > 10) {
            return acr120::ERR_PARAMETER_INVALID;
        }
        std::vector<std::wstring> present;
        if (!RefreshField(handle, present)) {
            return acr120::ERR_INTERNAL;
        }
        for (const std::wstring& name : present) {
            MifareCard& card = m_cards[name];
            const TagInfo tag = Describe(card);
            if (std::memcmp(tag.serial, serial, size_t(length)) == 0) {
                card.Select();
                slot.selectedCard = name;
                *selected = tag;
                return 0;
            }
        }
        slot.selectedCard.clear();
        return acr120::ERR_NO_CARD;
    });
}

INT16 Simulator::SelectFirst(INT16 handle, TagInfo* selected) {
    return OnSlot(handle, [&](ReaderSlot& slot) -> INT16 {
        std::vector<std::wstring> present;
        if (!RefreshField(handle, present)) {
            return acr120::ERR_INTERNAL;
        }
        if (present.empty()) {
            slot.selectedCard.clear();
            return acr120::ERR_NO_CARD;
        }
        // The first card is the one whose line comes first in field.txt, which is the one that has
        // lain there longest.
        MifareCard& card = m_cards[present[0]];
        card.Select();
        slot.selectedCard = present[0];
        *selected = Describe(card);
        return 0;
    });
}

INT16 Simulator::WriteStoredKey(INT16 handle, int keyNumber, const BYTE* key) {
    return OnSlot(handle, [&](ReaderSlot& slot) -> INT16 {
        if (keyNumber < 0 || keyNumber > 31 || key == nullptr) {
            return acr120::ERR_PARAMETER_INVALID;
        }
        std::memcpy(slot.storedKeys[keyNumber], key, 6);
        return 0;
    });
}

MifareCard* Simulator::SelectedCard(INT16 handle, INT16& error) {
    ReaderSlot* slot = OpenSlot(handle, error);
    if (slot == nullptr) {
        return nullptr;
    }
    // Relies on the cached field and does not refresh it. Another process's removal of the card
    // shows here only after a call that does refresh, such as ListTags or a selection.
    if (slot->selectedCard.empty() || !InField(handle, slot->selectedCard)) {
        error = acr120::ERR_NO_CARD;
        return nullptr;
    }
    return &m_cards[slot->selectedCard];
}

INT16 Simulator::Login(INT16 handle, int sectorArgument, UINT8 keyType, const KeyTypeCodes& codes,
                       int keyNumber, const BYTE* key) {
    const bool keyB = keyType == codes.keyB || keyType == codes.storedKeyB;
    const bool stored = keyType == codes.storedKeyA || keyType == codes.storedKeyB;
    if (!keyB && !stored && keyType != codes.keyA) {
        return acr120::ERR_PARAMETER_INVALID;
    }
    return OnCard(handle, [&](MifareCard& card) -> INT16 {
        const int sector = SectorFromLoginArgument(sectorArgument);
        if (stored) {
            if (keyNumber < 0 || keyNumber > 31) {
                return acr120::ERR_PARAMETER_INVALID;
            }
            key = m_slots[handle].storedKeys[keyNumber];
        } else if (key == nullptr) {
            return acr120::ERR_PARAMETER_INVALID;
        }
        if (!card.Authenticate(sector, keyB ? KeyKind::B : KeyKind::A, key)) {
            return acr120::ERR_LOGIN_FAILED;
        }
        return 0;
    });
}

INT16 Simulator::ReadBlock(INT16 handle, int block, BYTE* data) {
    return OnCard(handle, [&](MifareCard& card) -> INT16 {
        return data == nullptr ? acr120::ERR_PARAMETER_INVALID : card.ReadBlock(block, data);
    });
}

// The operation works on a copy and returns a negative code to refuse. Anything else is saved and
// then taken over.
template <class Operation> INT16 Simulator::ChangeCard(INT16 handle, Operation&& operation) {
    return OnCard(handle, [&](MifareCard& card) -> INT16 {
        // The card's memory changes only once its dump has reached the disk; a
        // refusal changes nothing but halts the card.
        MifareCard changed = card;
        const INT16 result = operation(changed);
        if (result < 0) {
            card = changed;
            return result;
        }
        std::wstring why;
        // If the save fails, the copy is dropped and the card in memory still agrees with its dump
        // on disk.
        if (!m_state.SaveCard(m_slots[handle].selectedCard, changed.Dump(), why)) {
            return acr120::ERR_OPERATION_FAILED;
        }
        card = changed;
        return result;
    });
}

INT16 Simulator::WriteBlock(INT16 handle, int block, const BYTE* data) {
    if (data == nullptr) {
        return acr120::ERR_PARAMETER_INVALID;
    }
    const INT16 result =
        ChangeCard(handle, [&](MifareCard& card) { return card.WriteBlock(block, data); });
    // The reader reads a written trailer back, and key A never reads back.
    if (result == 0 && IsTrailerBlock(block)) {
        return m_bus == Bus::Serial ? acr120::ERR_READ_AFTER_OPERATION
                                    : acr120::ERR_UNKNOWN_READER_ERROR;
    }
    return result;
}

INT16 Simulator::ReadValue(INT16 handle, int block, INT32* value) {
    if (value == nullptr) {
        return acr120::ERR_PARAMETER_INVALID;
    }
    return OnCard(handle, [&](MifareCard& card) { return card.ReadValue(block, *value); });
}

INT16 Simulator::WriteValue(INT16 handle, int block, INT32 value) {
    return ChangeCard(handle, [&](MifareCard& card) { return card.WriteValue(block, value); });
}

INT16 Simulator::ChangeValue(INT16 handle, int block, bool increment, INT32 amount,
                             INT32* newValue) {
    INT32 result = 0;
    // The result is passed on only if the change was also saved, so a failed call leaves the
    // caller's value alone. newValue may be null.
    const INT16 code = ChangeCard(handle, [&](MifareCard& card) {
        return card.ChangeValue(block, increment, amount, result);
    });
    if (code == 0 && newValue != nullptr) {
        *newValue = result;
    }
    return code;
}

INT16 Simulator::ReadEeprom(INT16 handle, int reg, UINT8* value) {
    return OnSlot(handle, [&](ReaderSlot& slot) -> INT16 {
        if (value == nullptr) {
            return acr120::ERR_PARAMETER_INVALID;
        }
        *value = reg == 5 ? slot.eeprom5 : 0;
        return 0;
    });
}

INT16 Simulator::WriteEeprom(INT16 handle, int reg, UINT8 value) {
    return OnSlot(handle, [&](ReaderSlot& slot) -> INT16 {
        // Only register 5 is kept. Writes to others are accepted without effect, and ReadEeprom
        // gives 0 for them.
        if (reg == 5) {
            slot.eeprom5 = value;
        }
        return 0;
    });
}

void Simulator::Reset() {
    {
        CScopedLock lock(m_lock);
        for (ReaderSlot& slot : m_slots) {
            // A fresh slot replaces the open and lost flags, the selection, the stored keys, the
            // EEPROM value and the claim at once.
            slot = ReaderSlot();
        }
        for (std::wstring& port : m_pcscPorts) {
            port.clear();
        }
        for (auto& field : m_field) {
            field.clear();
        }
        m_cards.clear();
        // The calls read the state under this lock.
        m_state = SimState(SimState::FolderFor(m_module));
        std::wstring why;
        // The folder was worked out anew just above, so a test may point READERSIM_HOME elsewhere
        // before a Reset, and the default state is made there if needed.
        m_state.EnsureCreated(why);
    }
    // Called after the block has ended, so m_lock is no longer held here.
    ResetControls();
}

// Changes the state on disk alone; the slot learns of the card at its next refresh.
bool Simulator::PutCard(const std::wstring& port, const std::wstring& card) {
    CScopedLock lock(m_lock);
    std::wstring why;
    return m_state.PutCard(port, card, why);
}

bool Simulator::TakeCard(const std::wstring& port, const std::wstring& card) {
    CScopedLock lock(m_lock);
    std::wstring why;
    const bool ok = m_state.TakeCard(port, card, why);
    std::vector<std::wstring> present;
    // Refreshed at once, because SelectedCard does not read the disk: without this, block calls
    // would go on working on a card that was taken away.
    for (int index = 0; index < SlotCount(); ++index) {
        if (PortName(index) == NormalizePort(port)) {
            RefreshField(index, present);
        }
    }
    return ok;
}

// The caller must hold m_lock, as this method does not take it.
void Simulator::TakeAllCardsLocked() {
    std::wstring why;
    std::vector<std::wstring> present;
    for (int index = 0; index < SlotCount(); ++index) {
        // A PC/SC slot without a name has no reader and so no cards to take.
        if (PortName(index).empty()) {
            continue;
        }
        m_state.TakeCard(PortName(index), L"", why);
        RefreshField(index, present);
    }
}

bool Simulator::CreateCard(const std::wstring& card, CardKind kind, const std::vector<BYTE>& uid) {
    CScopedLock lock(m_lock);
    std::wstring why;
    const std::vector<BYTE> dump = MifareCard::BlankDump(kind, uid);
    const bool plus = kind == CardKind::PlusSL1_2K || kind == CardKind::PlusSL1_4K;
    if (!m_state.CardExists(card)) {
        return m_state.CreateCard(card, dump, why, plus);
    }
    return m_state.ReplaceCard(card, dump, plus, why);
}

bool Simulator::SetReader(const std::wstring& port, bool attached) {
    CScopedLock lock(m_lock);
    std::wstring why, note;
    // False also when the reader did change but port discovery could not be told, so a test that
    // needs both can rely on true.
    return m_state.SetReader(port, attached, why, note) && note.empty();
}

int Simulator::GetEeprom(int port) {
    CScopedLock lock(m_lock);
    return port >= 0 && port < kPortCount ? m_slots[port].eeprom5 : -1;
}

void Simulator::SetEeprom(int port, int value) {
    CScopedLock lock(m_lock);
    if (port >= 0 && port < kPortCount) {
        // Only the low 8 bits are kept: 300 is stored as 44.
        m_slots[port].eeprom5 = UINT8(value);
    }
}

} // namespace readersim

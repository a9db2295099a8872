// A PC/SC reader of the simulator: its slot, what its state shows, the
// connections to its card, and the storage card commands (class FF) that a
// contactless reader takes for a Mifare Classic card. The card's own rules
// are MifareCard's; a refusal halts it until it is selected again.
#include "readersim/Simulator.h"

#include "readerkit/reader/PcscApi.h"

#include <algorithm>
#include <cstring>

namespace readersim {

namespace {

const BYTE kBlockSize = 16;

void AppendStatus(std::vector<BYTE>& answer, BYTE sw1, BYTE sw2) {
    answer.push_back(sw1);
    answer.push_back(sw2);
}

// The card name byte pair of a storage card's ATR. The names have none for a
// Classic 2K: this reader gives 00 00, "card name not given".
WORD CardNameOf(CardKind kind) {
    switch (kind) {
    case CardKind::Mifare1K:
        return pcsc::CARD_NAME_CLASSIC_1K;
    case CardKind::Mifare4K:
        return pcsc::CARD_NAME_CLASSIC_4K;
    case CardKind::MifareMini:
        return pcsc::CARD_NAME_MINI;
    case CardKind::Mifare2K:
        return 0x0000;
    case CardKind::PlusSL1_2K:
        return pcsc::CARD_NAME_PLUS_SL1_2K;
    case CardKind::PlusSL1_4K:
        return pcsc::CARD_NAME_PLUS_SL1_4K;
    default:
        return pcsc::CARD_NAME_ULTRALIGHT;
    }
}

// 3B 8F 80 01, the historical bytes 80 4F 0C A0 00 00 03 06 SS NN NN 00 00
// 00 00, and the check byte: every byte from the second on XORs to zero.
std::vector<BYTE> StorageCardAtr(CardKind kind) {
    const WORD name = CardNameOf(kind);
    std::vector<BYTE> atr = {0x3B,       0x8F, 0x80, 0x01, 0x80, 0x4F, 0x0C,
                             0xA0,       0x00, 0x00, 0x03, 0x06, 0x03, BYTE(name >> 8),
                             BYTE(name), 0x00, 0x00, 0x00, 0x00};
    BYTE check = 0;
    // Starts at 1 because the first byte, 3B, stays out of the check. For a 1K card the bytes XOR
    // to 6A, which is appended as the twentieth byte.
    for (size_t i = 1; i < atr.size(); ++i) {
        check ^= atr[i];
    }
    atr.push_back(check);
    return atr;
}

// Whether a LOAD KEYS of the structure may name the key number.
bool KeyNumberValid(PcscProfile profile, BYTE structure, BYTE number) {
    switch (profile) {
    case PcscProfile::RamKeyNumbers:
        return structure == pcsc::KEYS_VOLATILE ? number >= 80 && number < 160 : number < 80;
    case PcscProfile::KeyTypeNumbers:
        return structure == pcsc::KEYS_VOLATILE &&
               (number < 32 || number == pcsc::KEY_TYPE_A || number == pcsc::KEY_TYPE_B);
    default:
        return number < 32;
    }
}

// Blocks of 16 bytes on a Classic card, pages of 4 on an UltraLight.
int BlockCountOf(const MifareCard& card) {
    return card.Kind() == CardKind::UltraLight ? 16 : card.BlockCount();
}

} // namespace

// Finds the slot of a port or claims one for it; returns -1 when the port is new and all slots are
// taken.
int Simulator::PcscSlot(const std::wstring& port) {
    CScopedLock lock(m_lock);
    const std::wstring name = NormalizePort(port);
    int free = -1;
    for (int i = 0; i < SLOT_COUNT; ++i) {
        if (m_pcscPorts[i] == name) {
            return i;
        }
        // Only remembers the first free slot and searches on, since the port may already have a
        // later one. Claiming at once could give one port two slots.
        if (free < 0 && m_pcscPorts[i].empty()) {
            free = i;
        }
    }
    if (free >= 0) {
        m_pcscPorts[free] = name;
        m_slots[free] = ReaderSlot();
    }
    return free;
}

bool Simulator::PcscPorts(std::vector<std::wstring>& ports) {
    std::vector<std::wstring> readers;
    std::wstring why;
    ports.clear();
    if (!m_state.Readers(readers, why)) {
        return false;
    }
    for (const std::wstring& reader : readers) {
        if (HasPcscPrefix(reader)) {
            ports.push_back(reader);
        }
    }
    return true;
}

// Called with m_lock held, as it changes the slot. Only the first card in the field counts.
bool Simulator::ObservePcscField(int slot, std::vector<std::wstring>& present) {
    if (!RefreshField(slot, present)) {
        return false;
    }
    ReaderSlot& reader = m_slots[slot];
    const std::wstring first = present.empty() ? std::wstring() : present[0];
    if (!SameCardName(first, reader.seenCard)) {
        // A card arriving or leaving is one event. One card replaced by another between two looks
        // is two, a removal and an insertion, so the count is the same as if both had been seen.
        reader.events += (reader.seenCard.empty() || first.empty()) ? 1 : 2;
        reader.seenCard = first;
    }
    return true;
}

PcscReaderView Simulator::ViewPcscReader(const std::wstring& port) {
    PcscReaderView view;
    const int slot = PcscSlot(port);
    CScopedLock lock(m_lock);
    std::vector<std::wstring> present;
    // The slot test comes first because ObservePcscField uses the slot as an index.
    if (slot < 0 || !m_state.HasReader(port) || !ObservePcscField(slot, present)) {
        return view;
    }
    view.attached = true;
    view.present = !present.empty();
    view.events = m_slots[slot].events;
    if (view.present) {
        view.atr = StorageCardAtr(m_cards[present[0]].Kind());
    }
    return view;
}

// The selection number handed out is the connection's ticket: PcscCommand compares it with the
// slot's to learn whether the card was reset since.
INT16 Simulator::PcscConnect(int slot, UINT32& selection) {
    CScopedLock lock(m_lock);
    ReaderSlot& reader = m_slots[slot];
    std::vector<std::wstring> present;
    if (!m_state.HasReader(PortName(slot))) {
        return acr120::ERR_PORT_INVALID;
    }
    if (!ObservePcscField(slot, present)) {
        return acr120::ERR_INTERNAL;
    }
    if (present.empty()) {
        return acr120::ERR_NO_CARD;
    }
    // A card already powered by another connection stays as it is.
    if (reader.selectedCard.empty() || !SameCardName(reader.selectedCard, present[0])) {
        m_cards[present[0]].Select();
        reader.selectedCard = present[0];
        ++reader.selection;
    }
    selection = reader.selection;
    return 0;
}

INT16 Simulator::PcscReconnect(int slot, UINT32& selection) {
    CScopedLock lock(m_lock);
    ReaderSlot& reader = m_slots[slot];
    std::vector<std::wstring> present;
    if (!m_state.HasReader(PortName(slot))) {
        return acr120::ERR_HANDLE_INVALID;
    }
    if (!ObservePcscField(slot, present)) {
        return acr120::ERR_INTERNAL;
    }
    // The connection's card must still be the one selected.
    if (reader.selectedCard.empty() || reader.selection != selection) {
        return acr120::ERR_NO_CARD;
    }
    m_cards[reader.selectedCard].Select();
    // The new number makes the other connections stale. If two hold 4 and one reconnects, it gets
    // 5, and the other's next command returns SIM_CARD_RESET_BY_OTHER.
    selection = ++reader.selection;
    return 0;
}

void Simulator::PcscPowerCycled(int slot) {
    CScopedLock lock(m_lock);
    ReaderSlot& reader = m_slots[slot];
    if (!reader.selectedCard.empty()) {
        m_cards[reader.selectedCard].Select();
        ++reader.selection;
    }
}

INT16 Simulator::PcscAcknowledge(int slot, UINT32& selection) {
    CScopedLock lock(m_lock);
    ReaderSlot& reader = m_slots[slot];
    std::vector<std::wstring> present;
    if (!m_state.HasReader(PortName(slot))) {
        return acr120::ERR_HANDLE_INVALID;
    }
    if (!ObservePcscField(slot, present)) {
        return acr120::ERR_INTERNAL;
    }
    if (reader.selectedCard.empty() || !InField(slot, reader.selectedCard)) {
        return acr120::ERR_NO_CARD;
    }
    selection = reader.selection;
    return 0;
}

bool Simulator::PcscSelectionCurrent(int slot, UINT32 selection) {
    CScopedLock lock(m_lock);
    return m_slots[slot].selection == selection;
}

INT16 Simulator::PcscCommand(int slot, UINT32 selection, const BYTE* command, size_t length,
                             std::vector<BYTE>& answer) {
    CScopedLock lock(m_lock);
    answer.clear();
    ReaderSlot& reader = m_slots[slot];
    std::vector<std::wstring> present;
    if (!m_state.HasReader(PortName(slot))) {
        // Forgetting the card forces a new selection once the reader is back, so connections from
        // before cannot carry on.
        reader.selectedCard.clear();
        return acr120::ERR_HANDLE_INVALID;
    }
    if (!ObservePcscField(slot, present)) {
        return acr120::ERR_INTERNAL;
    }
    if (reader.selectedCard.empty() || !InField(slot, reader.selectedCard)) {
        return acr120::ERR_NO_CARD;
    }
    // Checked after the card's presence, so a missing card is reported as missing and not as
    // reset.
    if (reader.selection != selection) {
        return SIM_CARD_RESET_BY_OTHER;
    }
    return RunStorageCommand(reader, m_cards[reader.selectedCard], command, length, answer);
}

INT16 Simulator::RunStorageCommand(ReaderSlot& reader, MifareCard& card, const BYTE* command,
                                   size_t length, std::vector<BYTE>& answer) {
    const PcscProfile profile = m_pcscProfile;
    const bool vendor = profile == PcscProfile::Vendor;
    if (length < 4) {
        AppendStatus(answer, 0x67, 0x00);
        return 0;
    }
    // GET RESPONSE: the answer GET DATA left waiting.
    if (command[0] == 0x00 && command[1] == 0xC0 && length == 5) {
        if (reader.pendingResponse.empty() || command[4] != reader.pendingResponse.size()) {
            AppendStatus(answer, 0x6A, 0x86);
        } else {
            answer = reader.pendingResponse;
            AppendStatus(answer, 0x90, 0x00);
        }
        reader.pendingResponse.clear();
        return 0;
    }
    reader.pendingResponse.clear();
    if (command[0] != pcsc::CLA_STORAGE) {
        AppendStatus(answer, 0x6E, 0x00);
        return 0;
    }
    const BYTE ins = command[1], p1 = command[2], p2 = command[3];
    switch (ins) {
    case pcsc::INS_GET_DATA: {
        if (length != 5) {
            AppendStatus(answer, 0x67, 0x00);
        } else if (p1 != 0x00 || p2 != 0x00) {
            AppendStatus(answer, p1 == 0x01 ? 0x6A : 0x6B, p1 == 0x01 ? 0x81 : 0x00);
        } else {
            const std::vector<BYTE> uid = card.Uid();
            const size_t wanted = command[4] == 0 ? uid.size() : command[4];
            if (command[4] == 0 && profile == PcscProfile::GetDataExactLength) {
                AppendStatus(answer, 0x6C, BYTE(uid.size()));
            } else if (command[4] == 0 && profile == PcscProfile::GetDataResponse) {
                reader.pendingResponse = uid;
                AppendStatus(answer, 0x61, BYTE(uid.size()));
            } else if (wanted < uid.size()) {
                AppendStatus(answer, 0x6C, BYTE(uid.size()));
            } else {
                answer = uid;
                answer.resize(wanted, 0x00);
                AppendStatus(answer, 0x90, 0x00);
            }
        }
        return 0;
    }
    case pcsc::INS_LOAD_KEYS: {
        if (length != 11 || command[4] != 6) {
            AppendStatus(answer, 0x67, 0x00);
        } else if (p1 != pcsc::KEYS_VOLATILE && p1 != pcsc::KEYS_NON_VOLATILE) {
            AppendStatus(answer, 0x69, 0x83);
        } else if (p1 == pcsc::KEYS_VOLATILE && vendor) {
            AppendStatus(answer, 0x69, 0x86);
        } else if (!KeyNumberValid(profile, p1, p2)) {
            AppendStatus(answer, 0x69, 0x88);
        } else {
            std::memcpy(reader.storedKeys[p2], command + 5, 6);
            AppendStatus(answer, 0x90, 0x00);
        }
        return 0;
    }
    case pcsc::INS_GENERAL_AUTHENTICATE: {
        if (length != 10 || command[4] != 5 || command[5] != pcsc::AUTHENTICATE_VERSION) {
            AppendStatus(answer, 0x67, 0x00);
            return 0;
        }
        const int block = command[6] << 8 | command[7];
        const BYTE keyType = command[8], keyNumber = command[9];
        if (keyType != pcsc::KEY_TYPE_A && keyType != pcsc::KEY_TYPE_B) {
            AppendStatus(answer, 0x69, 0x86);
            return 0;
        }
        // The key the login's key number names, on this kind of reader.
        int slot = keyNumber;
        if (profile == PcscProfile::KeyTypeNumbers) {
            slot = keyNumber == 0x01 ? keyType : -1;
        } else if (!KeyNumberValid(profile, pcsc::KEYS_VOLATILE, keyNumber) &&
                   !KeyNumberValid(profile, pcsc::KEYS_NON_VOLATILE, keyNumber)) {
            slot = -1;
        }
        if (slot < 0) {
            AppendStatus(answer, 0x69, 0x84);
            return 0;
        }
        const int sector = block < BlockCountOf(card) ? SectorOfBlock(block) : -1;
        if (!card.Authenticate(sector, keyType == pcsc::KEY_TYPE_B ? KeyKind::B : KeyKind::A,
                               reader.storedKeys[slot])) {
            AppendStatus(answer, vendor ? 0x6F : 0x63, vendor ? 0x04 : 0x00);
            return acr120::ERR_LOGIN_FAILED;
        }
        AppendStatus(answer, 0x90, 0x00);
        return 0;
    }
    case pcsc::INS_READ_BINARY:
    case pcsc::INS_UPDATE_BINARY: {
        const bool write = ins == pcsc::INS_UPDATE_BINARY;
        const size_t expected = write ? 5 + kBlockSize : 5;
        const int block = p1 << 8 | p2;
        if (length != expected || (command[4] != kBlockSize && !(command[4] == 0 && !write))) {
            AppendStatus(answer, 0x67, 0x00);
            return 0;
        }
        if (block >= BlockCountOf(card)) {
            AppendStatus(answer, 0x6A, 0x82);
            return 0;
        }
        BYTE data[kBlockSize] = {};
        INT16 result = 0;
        if (!write) {
            result = card.ReadBlock(block, data);
        } else {
            // The card changes only once its dump is on disk.
            MifareCard changed = card;
            result = changed.WriteBlock(block, command + 5);
            std::wstring why;
            if (result == 0 && !m_state.SaveCard(reader.selectedCard, changed.Dump(), why)) {
                AppendStatus(answer, 0x65, 0x81);
                return acr120::ERR_OPERATION_FAILED;
            }
            card = changed;
        }
        if (result < 0) {
            AppendStatus(answer, vendor ? 0x6F : 0x69, vendor ? 0x0A : 0x82);
            return result;
        }
        if (!write) {
            answer.assign(data, data + kBlockSize);
        }
        AppendStatus(answer, 0x90, 0x00);
        return 0;
    }
    default:
        AppendStatus(answer, 0x6D, 0x00);
        return 0;
    }
}

bool Simulator::SetServiceRunning(bool running) {
    std::wstring why;
    return m_state.SetServiceRunning(running, why);
}

// Uses a lock of its own, not m_lock. Each call adds at most one line, so dropping one is enough
// to stay within JOURNAL_LIMIT. The catch is needed because an exception leaving a noexcept
// function ends the program.
void Simulator::Note(const std::string& journalLine) noexcept {
    CScopedLock lock(m_controlLock);
    try {
        m_journal.push_back(journalLine);
        if (m_journal.size() > JOURNAL_LIMIT) {
            m_journal.pop_front();
        }
    } catch (...) {
        // A call is not failed for want of a journal line.
    }
}

} // namespace readersim

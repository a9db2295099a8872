#include "PcscCallsRows.h"

#include "cardmemo/NoteCard.h"
#include "cardtool/CardDump.h"
#include "readersim/SimControl.h"
#include "tools/wholefile/WholeFile.h"

#include <cstdio>
#include <functional>
#include <vector>

namespace {

const wchar_t kPort[] = L"PCSC:ReaderSim Contactless 0";
const BYTE kKeyB[6] = {0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5};
const BYTE kOther1[6] = {0x11, 0x11, 0x11, 0x11, 0x11, 0x11};
const BYTE kOther2[6] = {0x22, 0x22, 0x22, 0x22, 0x22, 0x22};
const BYTE kNewKey[6] = {'b', 'e', 'n', 'c', 'h', 0xFF};

// What an operation sent: SCardTransmit commands, field resets (SCardReconnect
// resetting the card) and LOAD KEYS commands, of which those into the
// reader's non-volatile memory (an EEPROM write each).
struct CCost {
    int commands = 0, resets = 0, loadKeys = 0, eepromKeys = 0;
};

CCost CostOf(const CSimControl& sim) {
    CCost cost;
    for (const auto& call : sim.Journal()) {
        if (call.entry == "SCardReconnect") {
            ++cost.resets;
        } else if (call.entry == "SCardTransmit" && !call.arguments.empty()) {
            ++cost.commands;
            const std::string& command = call.arguments[0];
            if (command.compare(0, 4, "FF82") == 0) {
                ++cost.loadKeys;
                cost.eepromKeys += command.compare(0, 6, "FF8220") == 0 ? 1 : 0;
            }
        }
    }
    return cost;
}

// A figure against its minimum; -1: no minimum is given for it.
std::string Figure(int got, int minimum) {
    char text[32];
    if (minimum < 0) {
        std::snprintf(text, sizeof text, "%d/-", got);
    } else {
        std::snprintf(text, sizeof text, "%d/%d", got, minimum);
    }
    return text;
}

void Row(const char* operation, const CCost& got, const CCost& minimum) {
    const bool atMinimum = (minimum.commands < 0 || got.commands <= minimum.commands) &&
                           got.resets <= minimum.resets &&
                           (minimum.loadKeys < 0 || got.loadKeys <= minimum.loadKeys);
    std::printf(
        "%-44s %11s %7s %7s  %s\n", operation, Figure(got.commands, minimum.commands).c_str(),
        Figure(got.resets, minimum.resets).c_str(), Figure(got.loadKeys, minimum.loadKeys).c_str(),
        atMinimum ? "at minimum" : "ABOVE MINIMUM");
}

size_t TrailerOffset(int sector) {
    return size_t(sector < 32 ? sector * 4 + 3 : 128 + (sector - 32) * 16 + 15) * 16;
}

// The simulator's cards, as files its state folder holds and on the reader.
class CCards {
public:
    CCards(CSimControl& sim, CACR120Mifare& reader, std::wstring folder)
        : m_sim(sim), m_reader(reader), m_folder(std::move(folder)) {}

    // A blank card of the type (1: 1K, 2: 4K), on the reader.
    void PutBlank(const wchar_t* name, int type) {
        const BYTE uid[4] = {0x50, 0x43, 0x53, BYTE(type)};
        m_sim.TakeCard(kPort, nullptr);
        m_sim.CreateCard(name, type, uid);
        m_sim.PutCard(kPort, name);
    }
    std::vector<BYTE> Bytes(const wchar_t* name) const {
        std::vector<BYTE> bytes;
        ReadWholeFile(Path(name), bytes);
        return bytes;
    }
    // The card's bytes changed while it is off the reader, then put back.
    void Change(const wchar_t* name, const std::function<void(std::vector<BYTE>&)>& change) {
        m_sim.TakeCard(kPort, nullptr);
        std::vector<BYTE> bytes = Bytes(name);
        change(bytes);
        WriteWholeFile(Path(name), bytes);
        m_sim.PutCard(kPort, name);
    }
    // What the operation sends, in a card session of its own.
    CCost Measure(const std::function<void()>& operation) {
        CCardSession session(m_reader);
        m_sim.ClearJournal();
        operation();
        return CostOf(m_sim);
    }

private:
    std::wstring Path(const wchar_t* name) const {
        return m_folder + L"\\cards\\" + name + L".mfd";
    }

    CSimControl& m_sim;
    CACR120Mifare& m_reader;
    std::wstring m_folder;
};

int SectorsOf(int type) {
    return type == 1 ? 16 : 40;
}

void Dump(CACR120Mifare& reader, const std::vector<CMifareKey>& keys) {
    std::vector<int> unread;
    DumpCard(reader, keys, unread);
}

// A restore as cardtool makes it: planned, then carried out.
void Restore(CACR120Mifare& reader, const std::vector<BYTE>& image,
             const std::vector<CMifareKey>& keys) {
    CSectorLogin login(reader, true);
    CRestoreRequest request;
    request.dump = image;
    request.keys = keys;
    const CRestorePlan plan = PlanRestore(login, request);
    CMifareWriteProgress progress;
    CarryOutWrites(login, plan.writes, progress);
}

// An NDEF write as cardtool makes it: the directory read once, for the
// capacity and the plan.
void WriteMessage(CACR120Mifare& reader, const std::vector<BYTE>& message) {
    CSectorLogin login(reader, true);
    const CNdefArea area = ReadNdefArea(login);
    CMifareWriteProgress progress;
    CarryOutWrites(login, PlanNdefMessage(login, area, message), progress);
}

const std::vector<BYTE> kUrl = {0xD1, 0x01, 0x0E, 'U', 0x04, 'e', 'x', 'a', 'm',
                                'p',  'l',  'e',  '.', 'o',  'r', 'g', '/', 'a'};

std::vector<BYTE> MessageOf(size_t size) {
    std::vector<BYTE> message = {0xD1, 0x01, BYTE(size - 4), 'T', 0x02, 'e', 'n'};
    message.resize(size, 'm');
    return message;
}

} // namespace

bool PrintPcscRows(const std::wstring& stateFolder) {
    const HMODULE service = LoadLibraryExW(L"winscard.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    CSimControl sim(service);
    if (service == nullptr || !sim.IsComplete()) {
        std::printf("\nthe simulated smart card service is not in the system folder\n");
        return false;
    }
    sim.Reset();
    sim.SetReader(kPort, TRUE);
    CACR120Mifare reader;
    reader.SetPort(kPort);
    reader.Connect();
    CCards cards(sim, reader, stateFolder);
    const CMifareKey transport = MifareKeyOf(kFactoryTransportKey);
    const std::vector<CMifareKey> dictionary = {MifareKeyOf(kOther1), MifareKeyOf(kOther2),
                                                transport};

    std::printf("\nsent / minimum on the simulated PC/SC reader: commands, field resets, LOAD "
                "KEYS\n");
    for (int type : {1, 2}) {
        const bool k1 = type == 1;
        const int sectors = SectorsOf(type);
        cards.PutBlank(L"pcsc", type);
        Row(k1 ? "1K dump, right key" : "4K dump, right key",
            cards.Measure([&] { Dump(reader, {transport}); }), {k1 ? 82 : 298, 0, 1});
        Row(k1 ? "1K dump, 3-key dictionary, right key last" : "4K dump, same dictionary",
            cards.Measure([&] { Dump(reader, dictionary); }), {k1 ? 92 : 308, 4, 3});

        std::string note;
        const CCost save = cards.Measure([&] {
            note.assign(NoteCapacity(reader), 'n');
            SaveNote(reader, kFactoryTransportKey, note);
        });
        Row(k1 ? "CardMemo Save, full note, 1K" : "CardMemo Save, full note, 4K", save, {-1, 0, 1});
        Row(k1 ? "CardMemo Load, full note, 1K" : "CardMemo Load, full note, 4K",
            cards.Measure([&] { LoadNote(reader, kFactoryTransportKey); }), {k1 ? 65 : 257, 0, 1});

        // Every sector with keys of its own (key B hidden), and an image of
        // it whose data blocks differ from the card's.
        cards.PutBlank(L"pcsc", type);
        cards.Change(L"pcsc", [&](std::vector<BYTE>& bytes) {
            for (int sector = 0; sector < sectors; ++sector) {
                BYTE* trailer = &bytes[TrailerOffset(sector)];
                const BYTE keyA[6] = {0xA0, 0, 0, 0, 0, BYTE(sector)};
                const BYTE keyB[6] = {0xB0, 0, 0, 0, 0, BYTE(sector)};
                const auto bits = MifareAccessBits(0, 0, 0, 3);
                std::copy(keyA, keyA + 6, trailer);
                std::copy(bits.begin(), bits.end(), trailer + 6);
                std::copy(keyB, keyB + 6, trailer + 10);
            }
        });
        std::vector<BYTE> image = cards.Bytes(L"pcsc");
        for (size_t block = 1; block < image.size() / 16; ++block) {
            if (!MifareIsTrailer(BYTE(block))) {
                image[block * 16] = 0x5A;
            }
        }
        Row(k1 ? "restore, per-sector keys, 1K" : "restore, per-sector keys, 4K",
            cards.Measure([&] { Restore(reader, image, {}); }), {k1 ? 147 : 459, 0, k1 ? 33 : 81});
    }

    // A raw dump of a transport card shows key A as zeros.
    cards.PutBlank(L"pcsc", 1);
    std::vector<BYTE> raw = cards.Bytes(L"pcsc");
    for (int sector = 0; sector < 16; ++sector) {
        std::fill_n(&raw[TrailerOffset(sector)], 6, BYTE(0));
    }
    Row("restore of a raw dump with key A zeros",
        cards.Measure([&] { Restore(reader, raw, {transport}); }), {-1, 1, -1});

    // personalize that stopped after sectors 0-2, run again.
    cards.PutBlank(L"pcsc", 1);
    cards.Change(L"pcsc", [&](std::vector<BYTE>& bytes) {
        for (int sector = 0; sector < 3; ++sector) {
            std::copy(kNewKey, kNewKey + 6, &bytes[TrailerOffset(sector)]);
        }
    });
    Row("personalize run again (resets: refusals)",
        cards.Measure([&] { PersonalizeCard(reader, kFactoryTransportKey, kNewKey); }),
        {-1, 1, -1});

    // The 1K format from a transport card; then a format that stopped before
    // its last write (sector 0's trailer), run again; then the lock.
    cards.PutBlank(L"pcsc", 1);
    Row("ndef format, 1K transport card",
        cards.Measure([&] { FormatNdef(reader, kKeyB, {transport}); }), {70, 0, 1});
    cards.Change(L"pcsc", [&](std::vector<BYTE>& bytes) {
        const std::vector<BYTE> blank = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x07,
                                         0x80, 0x69, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        std::copy(blank.begin(), blank.end(), &bytes[TrailerOffset(0)]);
    });
    Row("ndef format run again (resets: refusals)",
        cards.Measure([&] { FormatNdef(reader, kKeyB, {transport}); }), {-1, 2, -1});

    Row("ndef write of one URL, 1K", cards.Measure([&] { WriteMessage(reader, kUrl); }),
        {13, 0, 2});
    Row("NDEF read of a URL, 1K", cards.Measure([&] { ReadNdefMessage(reader); }), {10, 0, 2});
    cards.Measure([&] { WriteMessage(reader, MessageOf(140)); });
    Row("NDEF read of a 140-byte message, 1K", cards.Measure([&] { ReadNdefMessage(reader); }),
        {18, 0, 2});
    Row("ndef lock (resets: refusals)", cards.Measure([&] { LockNdef(reader, kKeyB, true); }),
        {-1, 0, -1});

    // A reader that keeps keys only in non-volatile memory: each LOAD KEYS is
    // an EEPROM write.
    reader.Disconnect();
    sim.SetPcscProfile(1);
    reader.Connect();
    cards.PutBlank(L"pcsc", 1);
    const CCost right = cards.Measure([&] { Dump(reader, {transport}); });
    const CCost twoKeys = cards.Measure([&] { Dump(reader, {MifareKeyOf(kOther1), transport}); });
    std::printf("non-volatile keys: EEPROM key writes, 1K dump %d/1, 2-key dictionary (right key "
                "last) %d/2\n",
                right.eepromKeys, twoKeys.eepromKeys);
    reader.Disconnect();
    sim.SetPcscProfile(0);
    sim.TakeCard(kPort, nullptr);
    return true;
}

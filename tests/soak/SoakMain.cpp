// The chaos soak: random card sessions through the kit's public API,
// CardMemo's card logic and cardtool's, against simulated drivers that fail
// at random calls (seeded: a session replays with the same faults). After
// each session, with chaos off, it checks the promises:
//   - a session that reported success left the card exactly as the same
//     session without faults leaves it, and read what that one reads;
//   - a failed one left every block of the card it connected to as it was or
//     as that session makes it, and no other card touched;
//   - no card left connected; after Personalize every sector opens with the
//     old key A or the new one (logged in to, not read off the image), and the
//     note is empty once any sector has the new key; a failed Save leaves the
//     old note, an empty one or the new one;
//   - no trailer of any card holds access bits that contradict themselves (a
//     card locks such a sector for good), nor zeros as a key B it hides (the
//     placeholder a dump holds for it);
//   - handles and threads stay flat; every 50 sessions the monitor still sees
//     a card come; a forced monitor stop (in a child process) ends;
//   - no session runs past its bound.
// Before its last line it prints how many sessions of each kind reached the
// card and how many of those succeeded.
// Usage: soak [--sessions N] [--seed S] [--verbose: a line per card session]
//        soak --forced-stop-child   (the child of the forced stop)
#include "soak/SoakProbes.h"
#include "soak/SoakSessions.h"
#include "support/ChildProcess.h"
#include "support/SimFixture.h"

#include "cardtool/KeyList.h"
#include "cardtool/ToolError.h"
#include "readersim/SimControl.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <map>
#include <new>
#include <string>
#include <vector>

namespace {

const DWORD kSessionBound = 120000;
const int kHandleSlack = 24;

struct CSoakCard {
    const wchar_t* name;
    int kind; // 1: Mifare 1K, 2: Mifare 4K
    BYTE uid[4];
};
// The spare is never chosen: chaos swaps it in for the chosen card, as it may
// the cards a new simulator state holds.
const CSoakCard kCards[] = {{SOAK_CARD_1K, 1, {0x5A, 0x01, 0x02, 0x03}},
                            {SOAK_CARD_4K, 2, {0x5A, 0x04, 0x05, 0x06}},
                            {SOAK_CARD_HIDDEN_KEYS, 1, {0x5A, 0x0A, 0x0B, 0x0C}},
                            {L"spare1k", 1, {0x5A, 0x07, 0x08, 0x09}}};
const wchar_t* const kPorts[] = {L"COM1", L"USB1", kPcscPort};

std::string Narrow(const std::wstring& text) {
    return std::string(text.begin(), text.end());
}

// The reader object with the monitor's stop limit of a test.
class CQuickStopReader : public CACR120Mifare {
public:
    explicit CQuickStopReader(DWORD stopLimit) { m_monitorStopLimit = stopLimit; }
};

class CSoak {
public:
    CSoak(UINT32 seed, bool verbose) : m_seed(seed), m_verbose(verbose) {}

    bool Ready() {
        return m_serial.Control().IsComplete() && m_usb.Control().IsComplete() &&
               m_pcsc.Control().IsComplete() && m_pcsc.Control().SetReader(kPcscPort, TRUE);
    }
    int Run(UINT32 sessions);

private:
    CSimControl& SimFor(const wchar_t* port) {
        if (IsPcscPort(port)) {
            return m_pcsc.Control();
        }
        return port[0] == L'C' ? m_serial.Control() : m_usb.Control();
    }
    // expectedCalls: how many calls the session makes without faults, when
    // known; a longer one than a hundred meets faults less often per call.
    void SetChaos(bool on, size_t expectedCalls = 0);
    void Violation(const std::string& what);
    // Every card off every reader, then the card on the port.
    void Place(const wchar_t* port, const wchar_t* card);
    // Every card of the state: the soak's own and those a new state holds,
    // which chaos may swap in too.
    void FindCards();
    std::map<std::wstring, std::vector<BYTE>> Images();
    // The card of the serial number; empty when none.
    std::wstring CardOfUid(const std::vector<BYTE>& uid);
    // One run of the plan: true when it reported success; error its text otherwise.
    bool RunOnce(const CSessionPlan& plan, const BYTE key[6], const std::vector<BYTE>& before,
                 CSessionRecord& record, std::string& error);
    void CardSession(const CSessionPlan& plan);
    // The sectors of the card on the port that open with neither key A.
    std::vector<int> SectorsOpeningWithNeither(const wchar_t* port, const BYTE oldKey[6],
                                               const BYTE newKey[6]);
    // Trailers no session may leave on a card it changed.
    void CheckTrailers(const std::map<std::wstring, std::vector<BYTE>>& before,
                       const std::map<std::wstring, std::vector<BYTE>>& after);
    void PrintKindCounts();
    void MonitorSession(const CSessionPlan& plan);
    void CheckMonitorSeesACard();
    void CheckLeaks();
    void RunForcedStopChild();

    const UINT32 m_seed;
    const bool m_verbose;
    UINT32 m_session = 0;
    int m_violations = 0;
    SimStateFolder m_folder;
    LoadedDriver m_serial{L"ACR120.dll"};
    LoadedDriver m_usb{L"ACR120U.dll"};
    LoadedDriver m_pcsc{L"winscard.dll"};
    CACR120Mifare m_reader;
    std::vector<std::wstring> m_cards;
    std::map<std::wstring, CMifareKey> m_keys;
    int m_handles = -1, m_threads = -1;
    // By session label: sessions that reached the card, and those that succeeded.
    std::vector<std::string> m_labels;
    std::map<std::string, int> m_reached, m_succeeded;
    // By session label and card: the calls of its last run without faults.
    std::map<std::string, size_t> m_calls;
};

void CSoak::SetChaos(bool on, size_t expectedCalls) {
    readersim::SimChaos chaos = {};
    chaos.seed = m_seed;
    chaos.session = m_session;
    // Chances in 10,000 calls: a session of forty calls or more meets a
    // fault about one time in three, however long (a 4K dump, a restore), so
    // that its last phase meets faults as often as its first and most of its
    // runs get there.
    const double scale = expectedCalls > 40 ? 40.0 / double(expectedCalls) : 1.0;
    const auto chance = [&](double base) { return UINT16(std::max(1.0, base * scale + 0.5)); };
    chaos.leaveBefore = chance(20);
    chaos.leaveAfter = chance(20);
    chaos.fail = chance(60);
    chaos.delay = 200;
    chaos.oddList = 300;
    chaos.maxDelayMilliseconds = 4;
    for (const wchar_t* port : kPorts) {
        SimFor(port).SetChaos(on ? &chaos : nullptr);
    }
}

void CSoak::Violation(const std::string& what) {
    ++m_violations;
    std::printf("soak: violation in session %u (replay: --seed %u --sessions %u): %s\n", m_session,
                m_seed, m_session, what.c_str());
    std::fflush(stdout);
}

void CSoak::Place(const wchar_t* port, const wchar_t* card) {
    for (const wchar_t* each : kPorts) {
        SimFor(each).TakeCard(each, nullptr);
    }
    if (!SimFor(port).PutCard(port, card)) {
        Violation("cannot put " + Narrow(card) + " on " + Narrow(port));
    }
}

void CSoak::FindCards() {
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW((m_folder.Path() + L"\\cards\\*.mfd").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return;
    }
    do {
        const std::wstring file = found.cFileName;
        m_cards.push_back(file.substr(0, file.size() - 4));
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

std::map<std::wstring, std::vector<BYTE>> CSoak::Images() {
    std::map<std::wstring, std::vector<BYTE>> images;
    for (const std::wstring& card : m_cards) {
        images[card] = m_folder.CardDump(card);
    }
    return images;
}

std::wstring CSoak::CardOfUid(const std::vector<BYTE>& uid) {
    for (const std::wstring& card : m_cards) {
        const std::vector<BYTE> image = m_folder.CardDump(card);
        if (uid.size() >= 4 && image.size() >= 4 && std::memcmp(uid.data(), image.data(), 4) == 0) {
            return card;
        }
    }
    return L"";
}

bool CSoak::RunOnce(const CSessionPlan& plan, const BYTE key[6], const std::vector<BYTE>& before,
                    CSessionRecord& record, std::string& error) {
    bool done = false;
    try {
        m_reader.SetPort(plan.port);
        m_reader.Connect();
        RunCardSession(m_reader, plan, key, before, record);
        done = true;
    } catch (const ICOMSrvException& e) {
        error = Narrow(e.GetDescription().str());
    } catch (const CToolError& e) {
        error = Narrow(e.Message());
    } catch (const CHResultException& e) {
        error = "HRESULT " + std::to_string(e.GetCode());
    } catch (const std::bad_alloc&) {
        error = "out of memory";
    }
    if (m_reader.IsCardConnected()) {
        Violation("the card was left connected");
    }
    m_reader.Disconnect();
    return done;
}

void CSoak::CardSession(const CSessionPlan& plan) {
    Place(plan.port, plan.card);
    const auto before = Images();
    CSessionRecord record;
    std::string error;
    const std::string callsKey = SessionLabel(plan) + " on " + Narrow(plan.card);
    SetChaos(true, m_calls[callsKey]);
    const bool done = RunOnce(plan, m_keys[plan.card].bytes, before.at(plan.card), record, error);
    SetChaos(false);
    const auto after = Images();

    const std::wstring connected = record.uid.empty() ? L"" : CardOfUid(record.uid);
    if (!record.uid.empty() && connected.empty()) {
        std::string uid;
        for (BYTE byte : record.uid) {
            uid += "0123456789ABCDEF"[byte >> 4];
            uid += "0123456789ABCDEF"[byte & 15];
        }
        Violation(std::string(SessionKindName(plan.kind)) + " at " + Narrow(plan.port) +
                  " connected to a card the soak does not know: " + uid);
    }
    for (const std::wstring& card : m_cards) {
        if (card != connected && after.at(card) != before.at(card)) {
            Violation(Narrow(card) + " changed, though the session was not connected to it");
        }
    }
    CheckTrailers(before, after);
    if (connected.empty()) {
        return;
    }
    const std::string label = SessionLabel(plan);
    if (m_reached.count(label) == 0) {
        m_labels.push_back(label);
    }
    ++m_reached[label];
    m_succeeded[label] += done ? 1 : 0;
    // The same session without faults, from the same card, with the same key.
    const std::wstring& name = connected;
    const std::vector<BYTE> key(m_keys[plan.card].bytes, m_keys[plan.card].bytes + 6);
    m_folder.WriteCardDump(name, before.at(name));
    Place(plan.port, name.c_str());
    CSessionRecord intendedRecord;
    std::string intendedError;
    SimFor(plan.port).ClearJournal();
    const bool intendedDone =
        RunOnce(plan, key.data(), before.at(name), intendedRecord, intendedError);
    if (name == plan.card) {
        m_calls[callsKey] = SimFor(plan.port).Journal().size();
    }
    const std::vector<BYTE> intended = m_folder.CardDump(name);
    const std::vector<BYTE>& was = before.at(name);
    const std::vector<BYTE>& is = after.at(name);
    const std::string what = std::string(SessionKindName(plan.kind)) + " on " + Narrow(name) +
                             " at " + Narrow(plan.port);
    if (m_verbose) {
        std::printf("session %u: %s: %s\n", m_session, what.c_str(),
                    done ? "done" : ("failed: " + error).c_str());
    }
    if (done && !intendedDone) {
        Violation(what + " succeeded under faults but fails without: " + intendedError);
    }
    if (done && intendedDone && record.output != intendedRecord.output) {
        Violation(what + " reported success but read \"" + record.output.substr(0, 80) +
                  "\", not \"" + intendedRecord.output.substr(0, 80) + "\"");
    }
    for (size_t block = 0; block * 16 < is.size(); ++block) {
        const auto at = [&](const std::vector<BYTE>& image) {
            return std::vector<BYTE>(image.begin() + block * 16, image.begin() + block * 16 + 16);
        };
        const bool asIntended = at(is) == at(intended);
        // A Save that breaks off may leave its length block as the record
        // marked empty, written first; the note check below judges it.
        std::vector<BYTE> provisional = at(intended);
        provisional[0] = provisional[1] = 0;
        const bool staged = plan.kind == SESSION_MEMO_SAVE && block == 1 && at(is) == provisional;
        // A value session that set its purse up first may break off after.
        const bool setUp = ValueSetUp(plan, BYTE(block), at(is));
        if (done ? !asIntended : !(asIntended || at(is) == at(was) || staged || setUp)) {
            Violation(what + (done ? " reported success" : " failed (" + error + ")") +
                      " and left block " + std::to_string(block) +
                      (done ? " other than it makes it" : " neither as it was nor as it makes it"));
            break;
        }
    }
    if (plan.kind == SESSION_MEMO_SAVE) {
        const std::string note = NoteOf(is);
        if (note != NoteOf(was) && !note.empty() && note != NoteOf(intended)) {
            Violation(what +
                      " left a note that is neither the old one, nor empty, nor the new "
                      "one: \"" +
                      note.substr(0, 40) + "\"");
        }
    }
    if (plan.kind == SESSION_MEMO_PERSONALIZE) {
        // The card's own key: a card swapped in may have another than the
        // session's, and then keeps it. Logged in to, as its owner would.
        const BYTE* oldKey = m_keys[name].bytes;
        BYTE newKey[6];
        NewKeyOf(plan, newKey);
        m_folder.WriteCardDump(name, is);
        Place(plan.port, name.c_str());
        for (int sector : SectorsOpeningWithNeither(plan.port, oldKey, newKey)) {
            Violation(what + ": sector " + std::to_string(sector) +
                      " opens with neither the old key nor the new one");
        }
        bool rekeyedAny = false;
        for (size_t trailer = 3; trailer * 16 < is.size(); trailer += trailer < 127 ? 4 : 16) {
            rekeyedAny |= std::memcmp(&is[trailer * 16], newKey, 6) == 0 &&
                          std::memcmp(newKey, oldKey, 6) != 0;
        }
        if (rekeyedAny && !NoteOf(is).empty()) {
            Violation(what + ": a sector has the new key while the note is still there");
        }
        if (intendedDone) {
            std::memcpy(m_keys[name].bytes, newKey, 6);
        }
    }
    // The soak goes on from the card as the session left it; after a failed
    // Personalize, as it makes it (its owner would run it again).
    m_folder.WriteCardDump(name, plan.kind == SESSION_MEMO_PERSONALIZE ? intended : is);
}

std::vector<int> CSoak::SectorsOpeningWithNeither(const wchar_t* port, const BYTE oldKey[6],
                                                  const BYTE newKey[6]) {
    std::vector<int> sectors;
    try {
        m_reader.SetPort(port);
        m_reader.Connect();
        CCardSession session(m_reader);
        CSectorLogin login(m_reader, true);
        CSectorKey oldA, newA;
        oldA.keyType = newA.keyType = MIFARE_KEY_TYPE_A;
        std::memcpy(oldA.key.bytes, oldKey, 6);
        std::memcpy(newA.key.bytes, newKey, 6);
        for (BYTE sector = 0; sector < m_reader.GetSectorCount(); ++sector) {
            if (!login.Login(sector, oldA) && !login.Login(sector, newA)) {
                sectors.push_back(sector);
            }
        }
    } catch (const ICOMSrvException& e) {
        Violation("the Personalize check could not reach the card: " +
                  Narrow(e.GetDescription().str()));
    }
    m_reader.Disconnect();
    return sectors;
}

void CSoak::CheckTrailers(const std::map<std::wstring, std::vector<BYTE>>& before,
                          const std::map<std::wstring, std::vector<BYTE>>& after) {
    for (const auto& image : after) {
        const std::vector<BYTE>& bytes = image.second;
        if (bytes == before.at(image.first)) {
            continue;
        }
        for (size_t trailer = 3; trailer * 16 < bytes.size(); trailer += trailer < 127 ? 4 : 16) {
            const BYTE* data = &bytes[trailer * 16];
            BYTE conditions[4];
            const std::string where = Narrow(image.first) + " trailer " + std::to_string(trailer);
            if (!MifareDecodeAccessBits(data + 6, conditions)) {
                Violation(where + ": access bits that contradict themselves lock the sector");
            } else if (!MifareKeyBReadable(conditions[3]) &&
                       std::all_of(data + 10, data + 16, [](BYTE b) { return b == 0; })) {
                Violation(where + ": the placeholder 000000000000 over a hidden key B");
            }
        }
    }
}

void CSoak::PrintKindCounts() {
    std::string line;
    for (const std::string& label : m_labels) {
        line += (line.empty() ? "" : ", ") + label + " " + std::to_string(m_succeeded[label]) +
                "/" + std::to_string(m_reached[label]);
    }
    std::printf("soak: sessions that reached the card and succeeded: %s\n", line.c_str());
}

void CSoak::MonitorSession(const CSessionPlan& plan) {
    Place(plan.port, plan.card);
    const auto before = Images();
    const HWND window =
        CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    SetChaos(true);
    try {
        m_reader.SetPort(plan.port);
        m_reader.Connect();
        m_reader.StartMonitor(window, WM_CARD_EVENT);
        const ULONGLONG end = GetTickCount64() + 20 + plan.numbers[0] % 200;
        MSG message;
        while (GetTickCount64() < end) {
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
            while (PeekMessageW(&message, window, 0, 0, PM_REMOVE)) {
            }
        }
    } catch (const ICOMSrvException&) {
        // A reader that cannot be opened under faults is no violation.
    }
    m_reader.Disconnect();
    SetChaos(false);
    DiscardCardEvents(window, WM_CARD_EVENT);
    DestroyWindow(window);
    if (Images() != before) {
        Violation("the monitor changed a card");
    }
}

void CSoak::CheckMonitorSeesACard() {
    const wchar_t* port = kPorts[m_session / 50 % 2];
    for (const wchar_t* each : kPorts) {
        SimFor(each).TakeCard(each, nullptr);
    }
    const HWND window =
        CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    bool seen = false;
    try {
        m_reader.SetPort(port);
        m_reader.Connect();
        m_reader.StartMonitor(window, WM_CARD_EVENT);
        SimFor(port).PutCard(port, L"soak1k");
        const ULONGLONG end = GetTickCount64() + 10000;
        MSG message;
        while (!seen && GetTickCount64() < end) {
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
            while (PeekMessageW(&message, window, 0, 0, PM_REMOVE)) {
                seen |= message.message == WM_CARD_EVENT && LOWORD(message.wParam) != 0;
            }
        }
    } catch (const ICOMSrvException& e) {
        Violation("the monitor check could not start: " + Narrow(e.GetDescription().str()));
    }
    m_reader.Disconnect();
    DiscardCardEvents(window, WM_CARD_EVENT);
    DestroyWindow(window);
    if (!seen) {
        Violation(std::string("the monitor did not report a card put on ") + Narrow(port));
    }
}

void CSoak::CheckLeaks() {
    const int handles = CountHandles(), threads = CountThreads();
    if (m_handles < 0) {
        m_handles = handles;
        m_threads = threads;
        return;
    }
    if (handles > m_handles + kHandleSlack) {
        Violation("handles grew from " + std::to_string(m_handles) + " to " +
                  std::to_string(handles));
        m_handles = handles;
    }
    if (threads > m_threads) {
        Violation("threads grew from " + std::to_string(m_threads) + " to " +
                  std::to_string(threads));
        m_threads = threads;
    }
}

void CSoak::RunForcedStopChild() {
    CChildProgram child(L"soak.exe --forced-stop-child");
    const long code = child.Started() ? child.Wait(60000) : -1;
    if (code != 0) {
        Violation("the forced monitor stop (child process) ended with " + std::to_string(code) +
                  ": " + child.Output());
    }
}

int CSoak::Run(UINT32 sessions) {
    for (const CSoakCard& card : kCards) {
        if (!m_serial.Control().CreateCard(card.name, card.kind, card.uid)) {
            Violation("cannot create " + Narrow(card.name));
        }
    }
    std::vector<BYTE> hidden = m_folder.CardDump(SOAK_CARD_HIDDEN_KEYS);
    HideKeysB(hidden);
    if (!m_folder.WriteCardDump(SOAK_CARD_HIDDEN_KEYS, hidden)) {
        Violation("cannot hide the keys B of " + Narrow(SOAK_CARD_HIDDEN_KEYS));
    }
    FindCards();
    for (const std::wstring& card : m_cards) {
        std::memset(m_keys[card].bytes, 0xFF, 6);
    }
    CWatchdog watchdog(kSessionBound);
    for (m_session = 1; m_session <= sessions; ++m_session) {
        const CSessionPlan plan = PlanSession(m_seed, m_session);
        watchdog.Arm("soak: violation in session " + std::to_string(m_session) +
                     " (replay: --seed " + std::to_string(m_seed) + " --sessions " +
                     std::to_string(m_session) + "): " + SessionKindName(plan.kind) +
                     " did not end within " + std::to_string(kSessionBound / 1000) + " s\nsoak: " +
                     std::to_string(m_session) + " sessions, " + std::to_string(m_violations + 1) +
                     " violations, seed " + std::to_string(m_seed));
        if (plan.kind == SESSION_MONITOR) {
            MonitorSession(plan);
        } else {
            CardSession(plan);
        }
        if (m_session % 50 == 0) {
            CheckMonitorSeesACard();
        }
        if (m_session % 250 == 125) {
            RunForcedStopChild();
        }
        if (m_session == 20 || m_session % 100 == 0) {
            CheckLeaks();
        }
        watchdog.Disarm();
        if (m_session % 1000 == 0) {
            std::printf("soak: %u sessions done\n", m_session);
            std::fflush(stdout);
        }
    }
    CheckLeaks();
    PrintKindCounts();
    std::printf("soak: %u sessions, %d violations, seed %u\n", sessions, m_violations, m_seed);
    return m_violations == 0 ? 0 : 1;
}

// The child: a monitor stuck in a poll is stopped by force; the stop ends,
// leaves the driver abandoned, and Connect then refuses while this program
// still holds the driver loaded.
int ForcedStopChild() {
    LoadedDriver serial{L"ACR120.dll"};
    serial.Control().SetDelay("ACR120_ListTag", 20000);
    CQuickStopReader reader(300);
    const HWND window =
        CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    try {
        reader.SetPort(L"COM1");
        reader.Connect();
        reader.StartMonitor(window, WM_CARD_EVENT);
    } catch (const ICOMSrvException& e) {
        std::printf("the child cannot start: %s\n", Narrow(e.GetDescription().str()).c_str());
        return 1;
    }
    const ULONGLONG end = GetTickCount64() + 10000;
    while (serial.Control().GetCallsInProgress() == 0 && GetTickCount64() < end) {
        Sleep(5);
    }
    reader.Disconnect();
    bool refused = false;
    try {
        reader.Connect();
    } catch (const ICOMSrvException&) {
        refused = true;
    }
    std::printf("abandoned %d, Connect refused %d\n", int(reader.IsDriverAbandoned()),
                int(refused));
    return reader.IsDriverAbandoned() && refused ? 0 : 1;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    UINT32 sessions = 300, seed = 1;
    bool verbose = false;
    for (int i = 1; i < argc; ++i) {
        const std::wstring argument = argv[i];
        if (argument == L"--forced-stop-child") {
            return ForcedStopChild();
        }
        if (argument == L"--verbose") {
            verbose = true;
            continue;
        }
        if ((argument == L"--sessions" || argument == L"--seed") && i + 1 < argc) {
            (argument == L"--seed" ? seed : sessions) =
                UINT32(std::wcstoul(argv[++i], nullptr, 10));
            continue;
        }
        std::printf("usage: soak [--sessions N] [--seed S]\n");
        return 2;
    }
    CSoak soak(seed, verbose);
    if (!soak.Ready()) {
        std::printf("soak: the simulated drivers cannot be loaded\n");
        return 1;
    }
    return soak.Run(sessions);
}

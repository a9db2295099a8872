#include "readerkit/reader/PcscBus.h"

#include "readerkit/errors/KitExceptions.h"
#include "readerkit/mifare/MifareAccess.h"
#include "readerkit/mifare/MifareGeometry.h"
#include "readerkit/reader/ACR120Dll.h"
#include "readerkit/reader/PcscKeyLayout.h"
#include "readerkit/reader/PcscLibrary.h"
#include "readerkit/reader/PcscTransaction.h"
#include "readerkit/reader/PcscWatch.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cwchar>
#include <vector>

namespace {

const BYTE kBlockSize = 16;
const DWORD kProtocols = pcsc::PROTOCOL_T0 | pcsc::PROTOCOL_T1;

// One command's answer: its data, and the status word of its last two bytes.
struct Answer {
    DWORD result = pcsc::S_SUCCESS;
    std::vector<BYTE> data;
    WORD status = 0;
    // Both layers must agree: the service carried the command and the reader answered 90 00.
    // S_SUCCESS with another status means the command arrived but was refused.
    bool Done() const { return result == pcsc::S_SUCCESS && status == 0x9000; }
};

[[noreturn]] void ThrowKitError(LONG code) {
    throw CCodedException(code, SOURCE_READER);
}

bool CardGone(DWORD result) {
    return result == pcsc::W_REMOVED_CARD || result == pcsc::E_NO_SMARTCARD ||
           result == pcsc::W_UNRESPONSIVE_CARD;
}

bool ReaderGone(DWORD result) {
    return result == pcsc::E_READER_UNAVAILABLE || result == pcsc::E_UNKNOWN_READER;
}

bool ServiceGone(DWORD result) {
    return result == pcsc::E_NO_SERVICE || result == pcsc::E_SERVICE_STOPPED;
}

// A command's bytes for the call log: LOAD KEYS's key masked, and the key
// areas of a trailer that UPDATE BINARY writes.
std::string CommandText(const std::vector<BYTE>& command, size_t keyAt) {
    if (keyAt != 0 && command.size() >= keyAt + 6) {
        return CallBytes(command.data(), keyAt) + CallKey(command.data() + keyAt) +
               CallBytes(command.data() + keyAt + 6, command.size() - keyAt - 6);
    }
    if (command.size() == 5 + size_t(kBlockSize) && command[1] == pcsc::INS_UPDATE_BINARY) {
        return CallBytes(command.data(), 5) + CallBlock(command[3], command.data() + 5);
    }
    return CallBytes(command.data(), command.size());
}

// An answer's data for the call log: a trailer that READ BINARY read with its key areas masked.
std::string AnswerText(const std::vector<BYTE>& command, const std::vector<BYTE>& data) {
    if (command.size() >= 4 && command[1] == pcsc::INS_READ_BINARY && data.size() == kBlockSize) {
        return CallBlock(command[3], data.data());
    }
    return CallBytes(data.data(), data.size());
}

// A context the service no longer knows: it stopped, or started again
// since the context was made.
bool ContextStale(DWORD result) {
    return result == pcsc::E_SERVICE_STOPPED || result == pcsc::E_NO_SERVICE ||
           result == pcsc::E_INVALID_HANDLE;
}

// A service result as the kit reports it: kit errors for the service, the
// reader and another program holding the card, -3000 for the card, -3040
// for anything else.
INT16 DriverCodeOf(DWORD result) {
    if (ServiceGone(result) || result == pcsc::E_INVALID_HANDLE) {
        ThrowKitError(KERR_SMART_CARD_SERVICE);
    }
    if (ReaderGone(result)) {
        ThrowKitError(KERR_READER_UNAVAILABLE);
    }
    if (result == pcsc::E_SHARING_VIOLATION) {
        ThrowKitError(KERR_CARD_IN_USE);
    }
    if (CardGone(result) || result == pcsc::W_RESET_CARD) {
        return acr120::ERR_NO_CARD;
    }
    return acr120::ERR_UNKNOWN_READER_ERROR;
}

// How long a session waits for another program's transaction on the card:
// Windows resets the card of a transaction idle that long.
std::atomic<DWORD> g_inUseWait{5000};

// A login's answers that say the reader cannot use the key it was told of
// (its layout of keys is another), not that the key is wrong.
bool KeyNotUsable(WORD status) {
    return status == 0x6984 || status == 0x6986;
}

// Sets a flag for as long as it lives.
class CSetWhile {
public:
    explicit CSetWhile(bool& flag) : m_flag(flag) { m_flag = true; }
    ~CSetWhile() { m_flag = false; }
    CSetWhile(const CSetWhile&) = delete;
    CSetWhile& operator=(const CSetWhile&) = delete;

private:
    bool& m_flag;
};

class CPcscBus final : public IReaderBus {
public:
    CPcscBus(CPcscLibrary& library, std::wstring readerName, CACR120Dll& trace)
        : m_library(library), m_readerName(std::move(readerName)), m_trace(trace),
          m_session(library), m_watch(library, m_readerName) {}
    ~CPcscBus() override { Close(0); }

    void Open(INT16, INT16, INT16& handle, BYTE& station) override;
    void Close(INT16) override;
    INT16 ListField(INT16, BYTE, CFieldList& field) override;
    bool ListsFromWatch() const override { return true; }
    void WatchedField(CFieldList& field) override;
    void BeginWatching() noexcept override { m_watch.Restart(); }
    void ConnectCard(INT16, BYTE, CCardInfo& card) override;
    INT16 Authenticate(INT16, BYTE, const CCardInfo& card, const CBusLogin& login,
                       bool cardJustSelected) override;
    INT16 Read(INT16, BYTE, BYTE block, BYTE* data) override;
    INT16 Write(INT16, BYTE, BYTE block, BYTE* data) override;
    INT16 ReadValue(INT16, BYTE, BYTE block, INT32* value) override;
    INT16 WriteValue(INT16, BYTE, BYTE block, INT32 value) override;
    INT16 TrailerReadBackResult() const override { return 0; }
    void ReleaseCard() noexcept override;
    bool WaitForFieldChange(HANDLE stopEvent, DWORD pollInterval) override;
    void CancelWait() noexcept override;

private:
    const pcsc::EntryPoints& Calls() const { return m_library.Calls(); }
    // The reader's state as the service tells it on the session's context
    // (made again once when the service restarted): its result.
    DWORD SessionState(DWORD& state);
    // Connects the session to the card, shared (the context made again once
    // when the service restarted): the service's result.
    DWORD ConnectSession();
    // The card of the session's connection: its ATR's tag type and its UID,
    // with a reset by another program since taken in; the service's result,
    // or -3000's cause when there is none.
    DWORD Identify(BYTE& tagType, std::vector<BYTE>& uid);
    // The UID: GET DATA, sent again with the length a 6C xx answer gives, or
    // followed by GET RESPONSE after 61 xx.
    Answer GetUid();
    Answer Transmit(pcsc::CardHandle card, const std::vector<BYTE>& command, size_t keyAt = 0);
    // A command on the session's connection. One the service did not send
    // because another program reset the card is sent again, once, after the
    // connection takes the reset in (same UID; the login made again).
    Answer TransmitOnSession(const std::vector<BYTE>& command, size_t keyAt = 0);
    // A command that reached the card answered other than 90 00 halts it, as
    // every refusal halts a Mifare Classic card: the next login selects it
    // again.
    Answer TransmitToCard(const std::vector<BYTE>& command);
    // After SCARD_W_RESET_CARD: reconnects leaving the card, checks the UID,
    // and logs in again where the card was logged in. False when that fails
    // (another card, no card).
    bool TakeInReset(bool loginAgain);
    // The field reset and the UID checked: the connected card selected again.
    INT16 Reselect(const CCardInfo& card);
    // LOAD KEYS of the layout, unless its key number holds the key already.
    Answer LoadKey(const CPcscKeyLayout& layout, bool keyB, const BYTE key[6]);
    // A login with the layout: LOAD KEYS, then GENERAL AUTHENTICATE.
    Answer LoginWith(const CPcscKeyLayout& layout, int block, bool keyB, const BYTE key[6]);
    // GENERAL AUTHENTICATE with a key the layout's number holds; a reset on
    // its way loads the key again before the login is sent again.
    Answer SendLogin(const CPcscKeyLayout& layout, int block, bool keyB, const BYTE key[6]);
    void NoteAuthenticated(int block, bool keyB, const BYTE key[6]) noexcept;
    // What this session's key numbers hold is no longer known: after a reset,
    // and when the session ends (the numbers are the reader's, and every
    // program's).
    void ForgetLoadedKeys() noexcept { m_loadedCount = 0; }
    void EndAuthentication() noexcept { m_authenticated = false; }
    void Trace(const wchar_t* what, const std::vector<BYTE>& command, size_t keyAt,
               const Answer& answer) noexcept;
    // A call of the service's that costs (a connection, a field reset, a
    // transaction's start and end), with its result.
    void TraceCall(const std::wstring& call, DWORD result) noexcept;
    void Disconnect(pcsc::CardHandle& card, bool& connected) noexcept;

    CPcscLibrary& m_library;
    const std::wstring m_readerName;
    CACR120Dll& m_trace;
    // The caller's calls, on a context of their own; the card monitor's view
    // on its own.
    CPcscContext m_session;
    CPcscWatch m_watch;
    pcsc::CardHandle m_card = 0;
    bool m_cardConnected = false;
    bool m_inTransaction = false;
    DWORD m_protocol = pcsc::PROTOCOL_T1;
    // The session card's UID, for a reset taken in.
    std::vector<BYTE> m_sessionUid;
    // The card refused a command since it was last selected.
    bool m_halted = false;
    // The keys this session loaded, by key number.
    struct CLoadedKey {
        BYTE number;
        BYTE key[6];
    };
    CLoadedKey m_loaded[2] = {};
    size_t m_loadedCount = 0;
    // The sector the card is authenticated to, with which key type and key:
    // a login to it again is answered without a command while nothing since
    // has ended the authentication (a refusal, a failure, a reset, a trailer
    // write, the session's end).
    bool m_authenticated = false;
    int m_authenticatedBlock = 0;
    bool m_authenticatedKeyB = false;
    BYTE m_authenticatedKey[6] = {};
    // The login on its way, whose key a reset may have taken from the reader;
    // null between logins. (A reset's take-in logs in again only for a
    // command that is no login, so logins never nest.)
    const CPcscKeyLayout* m_loginLayout = nullptr;
    bool m_loginKeyB = false;
    const BYTE* m_loginKey = nullptr;
    // A reset is being taken in: another one fails the command.
    bool m_takingInReset = false;
};

void CPcscBus::Open(INT16, INT16, INT16& handle, BYTE& station) {
    if (!m_library.Load()) {
        ThrowKitError(KERR_DLL_MISSING);
    }
    // A service that gives no context does not answer, whatever it says.
    if (m_session.Open() != pcsc::S_SUCCESS || m_watch.Open() != pcsc::S_SUCCESS) {
        Close(0);
        ThrowKitError(KERR_SMART_CARD_SERVICE);
    }
    // The reader must be there now.
    DWORD state = 0;
    const DWORD result = SessionState(state);
    if (result != pcsc::S_SUCCESS || (state & pcsc::STATE_UNKNOWN) != 0) {
        Close(0);
        ThrowKitError(ServiceGone(result) ? KERR_SMART_CARD_SERVICE : KERR_READER_UNAVAILABLE);
    }
    handle = 1;
    station = 0;
}

void CPcscBus::Close(INT16) {
    ReleaseCard();
    m_watch.Close();
    m_session.Release();
}

DWORD CPcscBus::SessionState(DWORD& state) {
    for (int attempt = 0;; ++attempt) {
        pcsc::ReaderState reader = {};
        reader.reader = m_readerName.c_str();
        const DWORD result = DWORD(Calls().GetStatusChangeW(m_session.Get(), 0, &reader, 1));
        if (result == pcsc::S_SUCCESS || result == pcsc::E_TIMEOUT) {
            state = reader.eventState & ~pcsc::STATE_CHANGED;
            return pcsc::S_SUCCESS;
        }
        // The service started again since the context was made: once more
        // with a new one.
        if (attempt > 0 || !ContextStale(result) || m_session.Open() != pcsc::S_SUCCESS) {
            return result;
        }
    }
}

DWORD CPcscBus::ConnectSession() {
    for (int attempt = 0;; ++attempt) {
        DWORD protocol = 0;
        const DWORD result = LoggedCall<DWORD>(
            m_callLog, "SCardConnectW",
            [&] {
                return DWORD(Calls().ConnectW(m_session.Get(), m_readerName.c_str(),
                                              pcsc::SHARE_SHARED, kProtocols, &m_card, &protocol));
            },
            [&](CDriverCall& call) {
                call.arguments = {kCallFills,
                                  CallText(m_readerName),
                                  CallNumber(LONG(pcsc::SHARE_SHARED)),
                                  CallNumber(LONG(kProtocols)),
                                  kCallFills,
                                  kCallFills};
                call.returned = {{"protocol", CallNumber(LONG(protocol))}};
            });
        TraceCall(L"SCardConnect(\"" + m_readerName + L"\", shared)", result);
        if (result == pcsc::S_SUCCESS) {
            m_protocol = protocol == pcsc::PROTOCOL_T0 ? pcsc::PROTOCOL_T0 : pcsc::PROTOCOL_T1;
            return result;
        }
        if (attempt > 0 || !ContextStale(result) || m_session.Open() != pcsc::S_SUCCESS) {
            return result;
        }
    }
}

void CPcscBus::Disconnect(pcsc::CardHandle& card, bool& connected) noexcept {
    if (connected) {
        TraceCall(L"SCardDisconnect(leave card)",
                  DWORD(Calls().Disconnect(card, pcsc::LEAVE_CARD)));
        connected = false;
    }
}

void CPcscBus::TraceCall(const std::wstring& call, DWORD result) noexcept {
    try {
        wchar_t digits[16];
        std::swprintf(digits, 16, L" = %08lX", static_cast<unsigned long>(result));
        m_trace.WriteTrace(call + digits);
    } catch (...) {
        // A call is not failed for want of a trace line.
    }
}

Answer CPcscBus::GetUid() {
    Answer answer = TransmitOnSession({pcsc::CLA_STORAGE, pcsc::INS_GET_DATA, 0x00, 0x00, 0x00});
    if (answer.result == pcsc::S_SUCCESS && (answer.status >> 8) == 0x6C) {
        answer = TransmitOnSession(
            {pcsc::CLA_STORAGE, pcsc::INS_GET_DATA, 0x00, 0x00, BYTE(answer.status & 0xFF)});
    } else if (answer.result == pcsc::S_SUCCESS && (answer.status >> 8) == 0x61) {
        answer = TransmitOnSession({0x00, 0xC0, 0x00, 0x00, BYTE(answer.status & 0xFF)});
    }
    return answer;
}

DWORD CPcscBus::Identify(BYTE& tagType, std::vector<BYTE>& uid) {
    BYTE atr[36] = {};
    DWORD atrLength = 0;
    DWORD status = pcsc::S_SUCCESS;
    // Windows 7 and older begin a transaction on a card another program
    // reset, and say so only now.
    for (int attempt = 0; attempt < 2; ++attempt) {
        atrLength = sizeof atr;
        DWORD state = 0, protocol = 0, readersLength = 0;
        status = LoggedCall<DWORD>(
            m_callLog, "SCardStatusW",
            [&] {
                return DWORD(Calls().StatusW(m_card, nullptr, &readersLength, &state, &protocol,
                                             atr, &atrLength));
            },
            [&](CDriverCall& call) {
                call.arguments = {kCallFills, kCallFills, kCallFills,
                                  kCallFills, kCallFills, kCallFills};
                call.returned = {{"state", CallNumber(LONG(state))},
                                 {"protocol", CallNumber(LONG(protocol))},
                                 {"atr", CallBytes(atr, std::min<size_t>(atrLength, sizeof atr))}};
            });
        if (status != pcsc::W_RESET_CARD) {
            break;
        }
        DWORD reconnected = 0;
        status = DWORD(Calls().Reconnect(m_card, pcsc::SHARE_SHARED, kProtocols, pcsc::LEAVE_CARD,
                                         &reconnected));
        TraceCall(L"SCardReconnect(shared, leave card)", status);
        if (status != pcsc::S_SUCCESS) {
            break;
        }
        m_protocol = reconnected == pcsc::PROTOCOL_T0 ? pcsc::PROTOCOL_T0 : pcsc::PROTOCOL_T1;
        status = pcsc::W_RESET_CARD;
    }
    if (status != pcsc::S_SUCCESS) {
        return status == pcsc::W_RESET_CARD ? pcsc::W_REMOVED_CARD : status;
    }
    tagType = TagTypeFromAtr(atr, std::min<size_t>(atrLength, sizeof atr));
    const Answer answer = GetUid();
    if (answer.result != pcsc::S_SUCCESS) {
        return answer.result;
    }
    if (!answer.Done() || answer.data.empty()) {
        return pcsc::E_NOT_TRANSACTED;
    }
    uid.assign(answer.data.begin(),
               answer.data.begin() +
                   std::min<size_t>(answer.data.size(), acr120::SERIAL_NUMBER_SIZE));
    return pcsc::S_SUCCESS;
}

// A listing on the caller's thread: the card's type and UID through a session
// of its own (bounded, as any session is, by another program holding it).
INT16 CPcscBus::ListField(INT16 handle, BYTE station, CFieldList& field) {
    field = CFieldList();
    DWORD state = 0;
    const DWORD result = SessionState(state);
    if (result != pcsc::S_SUCCESS) {
        return DriverCodeOf(result);
    }
    if ((state & (pcsc::STATE_UNKNOWN | pcsc::STATE_UNAVAILABLE)) != 0) {
        ThrowKitError(KERR_READER_UNAVAILABLE);
    }
    if ((state & pcsc::STATE_PRESENT) == 0) {
        return 0;
    }
    CCardInfo card;
    try {
        ConnectCard(handle, station, card);
    } catch (const CACR120Exception& error) {
        return error.GetDriverCode() == acr120::ERR_NO_CARD ? 0 : error.GetDriverCode();
    }
    ReleaseCard();
    field.count = 1;
    field.tagTypes[0] = card.tagType;
    field.haveType = 1;
    field.serialLengths[0] = card.serialLength;
    std::copy(card.serialNumber, card.serialNumber + card.serialLength, field.serialNumbers);
    return 0;
}

void CPcscBus::WatchedField(CFieldList& field) {
    field = CFieldList();
    if (!m_watch.CardPresent()) {
        return;
    }
    field.count = 1;
    field.tagTypes[0] = TagTypeFromAtr(m_watch.Atr(), m_watch.AtrLength());
    field.haveType = 1;
    // No UID without a command to the card: the count of insertions and
    // removals tells one card from the next.
    const WORD events = m_watch.EventCount();
    field.serialLengths[0] = 2;
    field.serialNumbers[0] = BYTE(events >> 8);
    field.serialNumbers[1] = BYTE(events);
}

void CPcscBus::ConnectCard(INT16, BYTE, CCardInfo& card) {
    card = CCardInfo();
    ReleaseCard();
    DWORD state = 0;
    const DWORD looked = SessionState(state);
    if (looked != pcsc::S_SUCCESS) {
        throw CACR120Exception(DriverCodeOf(looked));
    }
    if ((state & (pcsc::STATE_UNKNOWN | pcsc::STATE_UNAVAILABLE)) != 0) {
        ThrowKitError(KERR_READER_UNAVAILABLE);
    }
    // A card another program holds exclusively is refused at once.
    if ((state & pcsc::STATE_EXCLUSIVE) != 0) {
        ThrowKitError(KERR_CARD_IN_USE);
    }
    if ((state & pcsc::STATE_PRESENT) == 0) {
        throw CACR120Exception(acr120::ERR_NO_CARD);
    }
    const DWORD connected = ConnectSession();
    if (connected != pcsc::S_SUCCESS) {
        throw CACR120Exception(DriverCodeOf(connected));
    }
    m_cardConnected = true;
    // The session is this program's alone until it is released; another
    // program's transaction is waited for only so long.
    bool timedOut = false;
    const auto beginTransaction = [&] {
        const DWORD result = BeginTransactionWithin(Calls(), m_card, g_inUseWait, timedOut);
        TraceCall(timedOut ? L"SCardBeginTransaction (gave up: the card is in use)"
                           : L"SCardBeginTransaction",
                  result);
        return result;
    };
    DWORD began = beginTransaction();
    // Since Windows 8 a card another program reset says so here: the
    // connection takes it in, and the transaction is begun once more.
    if (began == pcsc::W_RESET_CARD) {
        DWORD protocol = 0;
        began = DWORD(
            Calls().Reconnect(m_card, pcsc::SHARE_SHARED, kProtocols, pcsc::LEAVE_CARD, &protocol));
        TraceCall(L"SCardReconnect(shared, leave card)", began);
        if (began == pcsc::S_SUCCESS) {
            m_protocol = protocol == pcsc::PROTOCOL_T0 ? pcsc::PROTOCOL_T0 : pcsc::PROTOCOL_T1;
            began = beginTransaction();
        }
        if (began == pcsc::W_RESET_CARD) {
            began = pcsc::W_REMOVED_CARD; // reset again: no card to count on
        }
    }
    if (timedOut) {
        m_cardConnected = false; // the wait's end closed the connection
        ThrowKitError(KERR_CARD_IN_USE);
    }
    m_inTransaction = began == pcsc::S_SUCCESS;
    BYTE tagType = 0;
    std::vector<BYTE> uid;
    const DWORD identified = m_inTransaction ? Identify(tagType, uid) : began;
    if (identified != pcsc::S_SUCCESS) {
        ReleaseCard();
        throw CACR120Exception(DriverCodeOf(identified));
    }
    card.tagType = tagType;
    card.cardType = CardTypeFromTag(tagType);
    card.serialLength = BYTE(uid.size());
    std::copy(uid.begin(), uid.end(), card.serialNumber);
    m_sessionUid = uid;
    m_halted = false;
    ForgetLoadedKeys();
    EndAuthentication();
}

void CPcscBus::ReleaseCard() noexcept {
    ForgetLoadedKeys();
    EndAuthentication();
    if (!m_cardConnected) {
        return;
    }
    if (m_inTransaction) {
        TraceCall(L"SCardEndTransaction(leave card)",
                  DWORD(Calls().EndTransaction(m_card, pcsc::LEAVE_CARD)));
        m_inTransaction = false;
    }
    // A card that refused a command waits, halted, for a new selection: the
    // next session (this program's or another's) finds it powered afresh.
    if (m_halted) {
        TraceCall(L"SCardDisconnect(reset card)",
                  DWORD(Calls().Disconnect(m_card, pcsc::RESET_CARD)));
        m_cardConnected = false;
        m_halted = false;
        return;
    }
    Disconnect(m_card, m_cardConnected);
}

bool CPcscBus::TakeInReset(bool loginAgain) {
    // The reader may hold another program's keys now, and the card knows no
    // login.
    ForgetLoadedKeys();
    const bool wasAuthenticated = m_authenticated;
    EndAuthentication();
    DWORD protocol = 0;
    const DWORD result = DWORD(
        Calls().Reconnect(m_card, pcsc::SHARE_SHARED, kProtocols, pcsc::LEAVE_CARD, &protocol));
    TraceCall(L"SCardReconnect(shared, leave card)", result);
    if (result != pcsc::S_SUCCESS) {
        return false;
    }
    m_protocol = protocol == pcsc::PROTOCOL_T0 ? pcsc::PROTOCOL_T0 : pcsc::PROTOCOL_T1;
    const Answer uid = Transmit(
        m_card, {pcsc::CLA_STORAGE, pcsc::INS_GET_DATA, 0x00, 0x00, BYTE(m_sessionUid.size())});
    if (!uid.Done() || uid.data != m_sessionUid) {
        return false;
    }
    if (!loginAgain || !wasAuthenticated) {
        return true;
    }
    const int layoutIndex = RememberedPcscKeyLayout(m_readerName);
    if (layoutIndex < 0) {
        return false;
    }
    const BYTE* key = m_authenticatedKey;
    BYTE copy[6];
    std::copy(key, key + 6, copy);
    const int block = m_authenticatedBlock;
    const bool keyB = m_authenticatedKeyB;
    if (!LoginWith(PcscKeyLayoutAt(size_t(layoutIndex)), block, keyB, copy).Done()) {
        return false;
    }
    NoteAuthenticated(block, keyB, copy);
    return true;
}

Answer CPcscBus::TransmitOnSession(const std::vector<BYTE>& command, size_t keyAt) {
    Answer answer = Transmit(m_card, command, keyAt);
    // A reset met while one is taken in fails the command that met it, and
    // so the one taken in.
    if (answer.result != pcsc::W_RESET_CARD || m_takingInReset) {
        return answer;
    }
    // LOAD KEYS and a login stand on their own; any other command needs the
    // login the reset took away. A login needs its key loaded again: the
    // reader's key numbers may hold another program's keys now.
    const bool login = command.size() > 1 && command[1] == pcsc::INS_GENERAL_AUTHENTICATE;
    const bool needsLogin = command.size() > 1 && command[1] != pcsc::INS_LOAD_KEYS && !login &&
                            command[1] != pcsc::INS_GET_DATA;
    bool takenIn = false;
    {
        const CSetWhile takingIn(m_takingInReset);
        takenIn = TakeInReset(needsLogin);
        if (takenIn && login && m_loginLayout != nullptr) {
            takenIn = LoadKey(*m_loginLayout, m_loginKeyB, m_loginKey).Done();
        }
    }
    if (!takenIn) {
        answer.result = pcsc::W_REMOVED_CARD;
        return answer;
    }
    answer = Transmit(m_card, command, keyAt);
    if (answer.result == pcsc::W_RESET_CARD) {
        answer.result = pcsc::W_REMOVED_CARD; // reset again: no card to count on
    }
    return answer;
}

INT16 CPcscBus::Reselect(const CCardInfo& card) {
    if (!m_cardConnected) {
        return acr120::ERR_NO_CARD;
    }
    // A reader may drop its volatile keys with the field: whether it does is
    // not known, so the keys are forgotten.
    ForgetLoadedKeys();
    EndAuthentication();
    DWORD protocol = 0;
    const DWORD result = LoggedCall<DWORD>(
        m_callLog, "SCardReconnect",
        [&] {
            return DWORD(Calls().Reconnect(m_card, pcsc::SHARE_SHARED, kProtocols, pcsc::RESET_CARD,
                                           &protocol));
        },
        [&](CDriverCall& call) {
            call.arguments = {kCallFills, CallNumber(LONG(pcsc::SHARE_SHARED)),
                              CallNumber(LONG(kProtocols)), CallNumber(LONG(pcsc::RESET_CARD)),
                              kCallFills};
            call.returned = {{"protocol", CallNumber(LONG(protocol))}};
        });
    TraceCall(L"SCardReconnect(shared, reset card)", result);
    if (result != pcsc::S_SUCCESS) {
        return DriverCodeOf(result);
    }
    m_protocol = protocol == pcsc::PROTOCOL_T0 ? pcsc::PROTOCOL_T0 : pcsc::PROTOCOL_T1;
    // Still the same card?
    BYTE tagType = 0;
    std::vector<BYTE> uid;
    const DWORD identified = Identify(tagType, uid);
    if (identified != pcsc::S_SUCCESS) {
        return DriverCodeOf(identified);
    }
    if (uid.size() != card.serialLength || !std::equal(uid.begin(), uid.end(), card.serialNumber)) {
        return acr120::ERR_NO_CARD;
    }
    m_halted = false;
    return 0;
}

Answer CPcscBus::LoadKey(const CPcscKeyLayout& layout, bool keyB, const BYTE key[6]) {
    const BYTE number = layout.LoadNumber(keyB);
    // A key the number holds already is not loaded again: on a reader that
    // keeps keys in non-volatile memory each load is an EEPROM write.
    for (size_t i = 0; i < m_loadedCount; ++i) {
        if (m_loaded[i].number == number && std::equal(key, key + 6, m_loaded[i].key)) {
            return Answer{pcsc::S_SUCCESS, {}, 0x9000};
        }
    }
    // Until the answer says so, what the number holds is not known.
    for (size_t i = 0; i < m_loadedCount; ++i) {
        if (m_loaded[i].number == number) {
            m_loaded[i] = m_loaded[--m_loadedCount];
            break;
        }
    }
    std::vector<BYTE> command(5 + 6);
    const BYTE header[5] = {pcsc::CLA_STORAGE, pcsc::INS_LOAD_KEYS, layout.structure, number, 0x06};
    std::copy(header, header + 5, command.begin());
    std::copy(key, key + 6, command.begin() + 5);
    const Answer answer = TransmitOnSession(command, 5);
    if (answer.Done()) {
        // The number now holds the key: it replaces what this session knew
        // of it, or takes a place of its own (two numbers at most: one per
        // key type).
        size_t at = 0;
        while (at < m_loadedCount && m_loaded[at].number != number) {
            ++at;
        }
        if (at == m_loadedCount) {
            at = m_loadedCount < 2 ? m_loadedCount++ : 0;
        }
        m_loaded[at].number = number;
        std::copy(key, key + 6, m_loaded[at].key);
    }
    return answer;
}

Answer CPcscBus::LoginWith(const CPcscKeyLayout& layout, int block, bool keyB, const BYTE key[6]) {
    const Answer loaded = LoadKey(layout, keyB, key);
    if (!loaded.Done()) {
        return loaded;
    }
    return SendLogin(layout, block, keyB, key);
}

Answer CPcscBus::SendLogin(const CPcscKeyLayout& layout, int block, bool keyB, const BYTE key[6]) {
    m_loginLayout = &layout;
    m_loginKeyB = keyB;
    m_loginKey = key;
    const Answer answer =
        TransmitToCard({pcsc::CLA_STORAGE, pcsc::INS_GENERAL_AUTHENTICATE, 0x00, 0x00, 0x05,
                        pcsc::AUTHENTICATE_VERSION, BYTE(block >> 8), BYTE(block),
                        keyB ? pcsc::KEY_TYPE_B : pcsc::KEY_TYPE_A, layout.loginNumber});
    m_loginLayout = nullptr;
    m_loginKey = nullptr;
    return answer;
}

void CPcscBus::NoteAuthenticated(int block, bool keyB, const BYTE key[6]) noexcept {
    m_authenticated = true;
    m_authenticatedBlock = block;
    m_authenticatedKeyB = keyB;
    std::copy(key, key + 6, m_authenticatedKey);
}

INT16 CPcscBus::Authenticate(INT16, BYTE, const CCardInfo& card, const CBusLogin& login, bool) {
    if (login.stored || login.key == nullptr) {
        ThrowNotOnThisBus("StoredKeyLogin");
    }
    if (!m_cardConnected) {
        return acr120::ERR_NO_CARD;
    }
    // The login names a block of the sector: its first.
    const BYTE argument = login.sectorArgument;
    const int sector = argument <= 32 ? argument : argument / 4 + 24;
    const int block = sector < 32 ? sector * 4 : 128 + (sector - 32) * 16;
    if (m_authenticated && block == m_authenticatedBlock && login.keyB == m_authenticatedKeyB &&
        std::equal(login.key, login.key + 6, m_authenticatedKey)) {
        return 0; // the card is authenticated so already
    }
    // The field is reset only for a card that refused a command.
    if (m_halted) {
        const INT16 selected = Reselect(card);
        if (selected != 0) {
            return selected;
        }
    }
    EndAuthentication();
    // The layout of keys that worked on this reader, or each in turn until
    // one does: it loads the key, and the login does not say it cannot use
    // it (a wrong key is the card's answer, and says the layout works).
    // The one remembered goes first; should it no longer work (another reader
    // of the same name), the others are tried in their order.
    const int remembered = RememberedPcscKeyLayout(m_readerName);
    bool loaded = false;
    Answer answer;
    for (int turn = -1; turn < int(PcscKeyLayoutCount()); ++turn) {
        if ((turn < 0 && remembered < 0) || (turn >= 0 && turn == remembered)) {
            continue;
        }
        const size_t index = size_t(turn < 0 ? remembered : turn);
        const CPcscKeyLayout& layout = PcscKeyLayoutAt(index);
        const Answer load = LoadKey(layout, login.keyB, login.key);
        if (load.result != pcsc::S_SUCCESS) {
            return DriverCodeOf(load.result);
        }
        if (!load.Done()) {
            continue; // the reader takes no key so
        }
        loaded = true;
        answer = SendLogin(layout, block, login.keyB, login.key);
        if (answer.result != pcsc::S_SUCCESS) {
            return DriverCodeOf(answer.result);
        }
        if (!answer.Done() && KeyNotUsable(answer.status)) {
            m_halted = false; // the reader's answer: the card was not asked
            continue;
        }
        RememberPcscKeyLayout(m_readerName, int(index));
        break;
    }
    if (!loaded) {
        return acr120::ERR_UNKNOWN_READER_ERROR;
    }
    if (!answer.Done()) {
        return acr120::ERR_LOGIN_FAILED;
    }
    NoteAuthenticated(block, login.keyB, login.key);
    return 0;
}

Answer CPcscBus::TransmitToCard(const std::vector<BYTE>& command) {
    Answer answer = TransmitOnSession(command);
    if (answer.result == pcsc::S_SUCCESS && !answer.Done()) {
        m_halted = true;
    }
    if (!answer.Done()) {
        EndAuthentication();
    }
    return answer;
}

INT16 CPcscBus::Read(INT16, BYTE, BYTE block, BYTE* data) {
    if (!m_cardConnected) {
        return acr120::ERR_NO_CARD;
    }
    const Answer answer =
        TransmitToCard({pcsc::CLA_STORAGE, pcsc::INS_READ_BINARY, 0x00, block, kBlockSize});
    if (answer.result != pcsc::S_SUCCESS) {
        return DriverCodeOf(answer.result);
    }
    if (!answer.Done()) {
        return acr120::ERR_NOT_AUTHORIZED;
    }
    if (answer.data.size() != kBlockSize) {
        return acr120::ERR_OPERATION_FAILED;
    }
    std::memcpy(data, answer.data.data(), kBlockSize);
    return 0;
}

INT16 CPcscBus::Write(INT16, BYTE, BYTE block, BYTE* data) {
    if (!m_cardConnected) {
        return acr120::ERR_NO_CARD;
    }
    std::vector<BYTE> command(5 + kBlockSize);
    const BYTE header[5] = {pcsc::CLA_STORAGE, pcsc::INS_UPDATE_BINARY, 0x00, block, kBlockSize};
    std::copy(header, header + 5, command.begin());
    std::copy(data, data + kBlockSize, command.begin() + 5);
    const Answer answer = TransmitToCard(command);
    if (MifareIsTrailer(block)) {
        // The sector's keys may be others now: a login proves them again.
        EndAuthentication();
    }
    if (answer.result != pcsc::S_SUCCESS) {
        return DriverCodeOf(answer.result);
    }
    return answer.Done() ? 0 : acr120::ERR_NOT_AUTHORIZED;
}

// Value blocks are read and written as the blocks they are.
INT16 CPcscBus::ReadValue(INT16 handle, BYTE station, BYTE block, INT32* value) {
    BYTE data[kBlockSize];
    const INT16 result = Read(handle, station, block, data);
    if (result != 0) {
        return result;
    }
    LONG decoded = 0;
    BYTE address = 0;
    // The value is stored only when the block has the value format; the address byte decoded with
    // it is dropped.
    if (!MifareDecodeValueBlock(data, decoded, address)) {
        return acr120::ERR_VALUE_BLOCK_FORMAT;
    }
    *value = decoded;
    return 0;
}

INT16 CPcscBus::WriteValue(INT16 handle, BYTE station, BYTE block, INT32 value) {
    BYTE data[kBlockSize];
    // Builds all 16 bytes, so the write replaces whatever the block held.
    MifareComposeValueBlock(value, block, data);
    return Write(handle, station, block, data);
}

bool CPcscBus::WaitForFieldChange(HANDLE stopEvent, DWORD) {
    return m_watch.Wait(stopEvent);
}

void CPcscBus::CancelWait() noexcept {
    m_watch.CancelWait();
}

Answer CPcscBus::Transmit(pcsc::CardHandle card, const std::vector<BYTE>& command, size_t keyAt) {
    Answer answer;
    BYTE buffer[258] = {};
    DWORD length = sizeof buffer;
    // The header of the protocol the connection runs.
    const pcsc::IoRequest header = {m_protocol, sizeof(pcsc::IoRequest)};
    answer.result = LoggedCall<DWORD>(
        m_callLog, "SCardTransmit",
        [&] {
            DWORD result = DWORD(Calls().Transmit(card, &header, command.data(),
                                                  DWORD(command.size()), nullptr, buffer, &length));
            if (result == pcsc::S_SUCCESS) {
                if (length < 2 || length > sizeof buffer) {
                    result = pcsc::E_NOT_TRANSACTED;
                } else {
                    answer.data.assign(buffer, buffer + length - 2);
                    answer.status = WORD(buffer[length - 2] << 8 | buffer[length - 1]);
                }
            }
            return result;
        },
        [&](CDriverCall& call) {
            call.arguments = {CommandText(command, keyAt)};
            call.hasStatusWord = call.result == LONG(pcsc::S_SUCCESS);
            call.statusWord = answer.status;
            call.returned = {{"data", AnswerText(command, answer.data)}};
        });
    Trace(L"SCardTransmit", command, keyAt, answer);
    return answer;
}

// "SCardTransmit(FF B0 00 04 10) = 0 SW 90 00, 16 bytes": key bytes appear as
// "**", block data not at all, only its length.
void CPcscBus::Trace(const wchar_t* what, const std::vector<BYTE>& command, size_t keyAt,
                     const Answer& answer) noexcept {
    try {
        std::wstring text = std::wstring(what) + L"(";
        // A login's data (its block, key type and slot) is no secret.
        const bool login = command.size() > 1 && command[1] == pcsc::INS_GENERAL_AUTHENTICATE;
        const size_t header = login ? command.size() : std::min<size_t>(command.size(), 5);
        wchar_t digits[16];
        for (size_t i = 0; i < command.size(); ++i) {
            if (keyAt != 0 && i >= keyAt && i < keyAt + 6) {
                text += i == 0 ? L"**" : L" **";
                continue;
            }
            if (i >= header && keyAt == 0) {
                std::swprintf(digits, 16, L" +%u bytes", unsigned(command.size() - header));
                text += digits;
                break;
            }
            std::swprintf(digits, 16, i == 0 ? L"%02X" : L" %02X", command[i]);
            text += digits;
        }
        std::swprintf(digits, 16, L") = %08lX", static_cast<unsigned long>(answer.result));
        text += digits;
        if (answer.result == pcsc::S_SUCCESS) {
            std::swprintf(digits, 16, L" SW %02X %02X", answer.status >> 8, answer.status & 0xFF);
            text += digits;
            std::swprintf(digits, 16, L", %u bytes", unsigned(answer.data.size()));
            text += digits;
        }
        m_trace.WriteTrace(text);
    } catch (...) {
        // A call is not failed for want of a trace line.
    }
}

} // namespace

BYTE TagTypeFromAtr(const BYTE* atr, size_t length) {
    if (atr == nullptr || length != pcsc::STORAGE_ATR_LENGTH || atr[0] != 0x3B ||
        std::memcmp(atr + 7, pcsc::ATR_RID, sizeof pcsc::ATR_RID) != 0) {
        return 0;
    }
    BYTE check = 0;
    for (size_t i = 1; i < length; ++i) {
        check ^= atr[i];
    }
    if (check != 0) {
        return 0;
    }
    switch (WORD(atr[13] << 8 | atr[14])) {
    case pcsc::CARD_NAME_CLASSIC_1K:
        return acr120::TAG_MIFARE_1K;
    case pcsc::CARD_NAME_CLASSIC_4K:
    case pcsc::CARD_NAME_PLUS_SL1_4K:
        return acr120::TAG_MIFARE_4K;
    case pcsc::CARD_NAME_ULTRALIGHT:
        return acr120::TAG_MIFARE_ULTRALIGHT;
    case pcsc::CARD_NAME_MINI:
        return acr120::TAG_MIFARE_MINI;
    case pcsc::CARD_NAME_PLUS_SL1_2K:
        return acr120::TAG_MIFARE_2K;
    default:
        return 0;
    }
}

// The library is loaded and the contexts are made later, by Open. readerName goes to the service
// as it stands, so it comes without the "PCSC:" of a port name.
std::unique_ptr<IReaderBus> MakePcscBus(CPcscLibrary& library, const std::wstring& readerName,
                                        CACR120Dll& trace) {
    return std::make_unique<CPcscBus>(library, readerName, trace);
}

void SetPcscInUseWait(DWORD milliseconds) {
    g_inUseWait = milliseconds;
}

#include "readerkit/reader/PcscBus.h"

#include "readerkit/errors/KitExceptions.h"
#include "readerkit/mifare/MifareAccess.h"
#include "readerkit/mifare/MifareGeometry.h"
#include "readerkit/reader/ACR120Dll.h"
#include "readerkit/reader/PcscLibrary.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <vector>

namespace {

const BYTE kBlockSize = 16;
const BYTE kKeyNumber = 0x00;
const DWORD kProtocols = pcsc::PROTOCOL_T0 | pcsc::PROTOCOL_T1;

// One command's answer: its data, and the status word of its last two bytes.
struct Answer {
    DWORD result = pcsc::S_SUCCESS;
    std::vector<BYTE> data;
    WORD status = 0;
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

// A listing of the field that failed: an empty field when the card, the
// reader or the service went (the monitor then reports a removal), otherwise
// a failed poll, which reports nothing.
INT16 ListingFailure(DWORD result) {
    return CardGone(result) || ReaderGone(result) || ServiceGone(result)
               ? 0
               : acr120::ERR_UNKNOWN_READER_ERROR;
}

// A service result as the kit reports it: kit errors for the service and the
// reader, -3000 for the card, -3040 for anything else.
INT16 DriverCodeOf(DWORD result) {
    if (ServiceGone(result)) {
        ThrowKitError(KERR_SMART_CARD_SERVICE);
    }
    if (ReaderGone(result)) {
        ThrowKitError(KERR_READER_UNAVAILABLE);
    }
    if (CardGone(result) || result == pcsc::W_RESET_CARD) {
        return acr120::ERR_NO_CARD;
    }
    return acr120::ERR_UNKNOWN_READER_ERROR;
}

class CPcscBus final : public IReaderBus {
public:
    CPcscBus(CPcscLibrary& library, std::wstring readerName, CACR120Dll& trace)
        : m_library(library), m_readerName(std::move(readerName)), m_trace(trace),
          m_session(library), m_watch(library) {}
    ~CPcscBus() override { Close(0); }

    void Open(INT16, INT16, INT16& handle, BYTE& station) override;
    void Close(INT16) override;
    INT16 ListField(INT16, BYTE, CFieldList& field) override;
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
    // The card in the field through one connection: its ATR's tag type and
    // its UID; the service's result, or -3000's cause when there is none.
    DWORD Identify(pcsc::CardHandle card, BYTE& tagType, std::vector<BYTE>& uid);
    Answer Transmit(pcsc::CardHandle card, const std::vector<BYTE>& command, size_t keyAt = 0);
    // A command the card answered other than 90 00 halts it, as every
    // refusal halts a Mifare Classic card: the next login selects it again.
    Answer TransmitToCard(const std::vector<BYTE>& command);
    // The field reset and the UID checked: the connected card selected again.
    INT16 Reselect(const CCardInfo& card);
    INT16 LoadKey(const BYTE key[6]);
    // What this session's key slot holds is no longer known: after a reset,
    // and when the session ends (the slot is the reader's, and every program's).
    void ForgetLoadedKey() noexcept { m_keyLoaded = false; }
    void EndAuthentication() noexcept { m_authenticated = false; }
    void Trace(const wchar_t* what, const std::vector<BYTE>& command, size_t keyAt,
               const Answer& answer) noexcept;
    // A call of the service's that costs (a connection, a field reset, a
    // transaction's start and end), with its result.
    void TraceCall(const std::wstring& call, DWORD result) noexcept;
    void Disconnect(pcsc::CardHandle& card, bool& connected) noexcept;
    // SCardConnect to the reader, shared, through the context.
    DWORD ConnectTo(const CPcscContext& context, pcsc::CardHandle& card);

    CPcscLibrary& m_library;
    const std::wstring m_readerName;
    CACR120Dll& m_trace;
    // The caller's calls and the card monitor's, each on its own context.
    CPcscContext m_session;
    CPcscContext m_watch;
    pcsc::CardHandle m_card = 0;
    bool m_cardConnected = false;
    bool m_inTransaction = false;
    // The card refused a command since it was last selected.
    bool m_halted = false;
    // The key this session loaded into the reader's slot.
    bool m_keyLoaded = false;
    BYTE m_loadedKey[6] = {};
    // The sector the card is authenticated to, with which key type and key:
    // a login to it again is answered without a command while nothing since
    // has ended the authentication (a refusal, a failure, a reset, a trailer
    // write, the session's end).
    bool m_authenticated = false;
    int m_authenticatedBlock = 0;
    bool m_authenticatedKeyB = false;
    BYTE m_authenticatedKey[6] = {};
    // The LOAD KEYS key structure this reader took, once one has been.
    BYTE m_keyStructure = pcsc::KEYS_VOLATILE;
    bool m_keyStructureKnown = false;
    // The monitor's view of the reader, fed back to the service's wait.
    DWORD m_watchedState = pcsc::STATE_UNAWARE;
    DWORD m_readerCount = pcsc::STATE_UNAWARE;
};

void CPcscBus::Open(INT16, INT16, INT16& handle, BYTE& station) {
    if (!m_library.Load()) {
        ThrowKitError(KERR_DLL_MISSING);
    }
    for (CPcscContext* context : {&m_session, &m_watch}) {
        const DWORD result = context->Open();
        // A service that gives no context does not answer, whatever it says.
        if (result != pcsc::S_SUCCESS) {
            Close(0);
            ThrowKitError(KERR_SMART_CARD_SERVICE);
        }
    }
    // The reader must be there now.
    pcsc::ReaderState state = {};
    state.reader = m_readerName.c_str();
    const DWORD result = DWORD(Calls().GetStatusChangeW(m_session.Get(), 0, &state, 1));
    if (result != pcsc::S_SUCCESS || (state.eventState & pcsc::STATE_UNKNOWN) != 0) {
        Close(0);
        ThrowKitError(ServiceGone(result) ? KERR_SMART_CARD_SERVICE : KERR_READER_UNAVAILABLE);
    }
    m_watchedState = pcsc::STATE_UNAWARE;
    m_readerCount = pcsc::STATE_UNAWARE;
    handle = 1;
    station = 0;
}

void CPcscBus::Close(INT16) {
    ReleaseCard();
    m_watch.Release();
    m_session.Release();
    m_keyStructureKnown = false;
}

DWORD CPcscBus::ConnectTo(const CPcscContext& context, pcsc::CardHandle& card) {
    DWORD protocol = 0;
    const DWORD result = LoggedCall<DWORD>(
        m_callLog, "SCardConnectW",
        [&] {
            return DWORD(Calls().ConnectW(context.Get(), m_readerName.c_str(), pcsc::SHARE_SHARED,
                                          kProtocols, &card, &protocol));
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
    return result;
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

DWORD CPcscBus::Identify(pcsc::CardHandle card, BYTE& tagType, std::vector<BYTE>& uid) {
    BYTE atr[36] = {};
    DWORD atrLength = sizeof atr;
    DWORD state = 0, protocol = 0, readersLength = 0;
    const DWORD status = LoggedCall<DWORD>(
        m_callLog, "SCardStatusW",
        [&] {
            return DWORD(
                Calls().StatusW(card, nullptr, &readersLength, &state, &protocol, atr, &atrLength));
        },
        [&](CDriverCall& call) {
            call.arguments = {kCallFills, kCallFills, kCallFills,
                              kCallFills, kCallFills, kCallFills};
            call.returned = {{"state", CallNumber(LONG(state))},
                             {"protocol", CallNumber(LONG(protocol))},
                             {"atr", CallBytes(atr, std::min<size_t>(atrLength, sizeof atr))}};
        });
    if (status != pcsc::S_SUCCESS) {
        return status;
    }
    tagType = TagTypeFromAtr(atr, std::min<size_t>(atrLength, sizeof atr));
    const Answer answer = Transmit(card, {pcsc::CLA_STORAGE, pcsc::INS_GET_DATA, 0x00, 0x00, 0x00});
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

INT16 CPcscBus::ListField(INT16, BYTE, CFieldList& field) {
    field = CFieldList();
    // The reader and the reader count as they are now: the monitor's next
    // wait is for a change from these.
    pcsc::ReaderState states[2] = {};
    states[0].reader = m_readerName.c_str();
    states[1].reader = pcsc::PNP_NOTIFICATION;
    const DWORD result = DWORD(Calls().GetStatusChangeW(m_watch.Get(), 0, states, 2));
    if (result != pcsc::S_SUCCESS) {
        return ListingFailure(result);
    }
    const pcsc::ReaderState& state = states[0];
    m_watchedState = state.eventState & ~pcsc::STATE_CHANGED;
    m_readerCount = states[1].eventState & ~pcsc::STATE_CHANGED;
    if ((state.eventState & pcsc::STATE_PRESENT) == 0) {
        return 0;
    }
    pcsc::CardHandle card = 0;
    const DWORD connected = ConnectTo(m_watch, card);
    if (connected != pcsc::S_SUCCESS) {
        return ListingFailure(connected);
    }
    bool open = true;
    BYTE tagType = 0;
    std::vector<BYTE> uid;
    const DWORD identified = Identify(card, tagType, uid);
    Disconnect(card, open);
    if (identified != pcsc::S_SUCCESS) {
        return ListingFailure(identified);
    }
    field.count = 1;
    field.tagTypes[0] = tagType;
    field.haveType = 1;
    field.serialLengths[0] = BYTE(uid.size());
    std::copy(uid.begin(), uid.end(), field.serialNumbers);
    return 0;
}

void CPcscBus::ConnectCard(INT16, BYTE, CCardInfo& card) {
    card = CCardInfo();
    ReleaseCard();
    const DWORD connected = ConnectTo(m_session, m_card);
    if (connected != pcsc::S_SUCCESS) {
        throw CACR120Exception(DriverCodeOf(connected));
    }
    m_cardConnected = true;
    // The session is this program's alone until it is released.
    const DWORD began = DWORD(Calls().BeginTransaction(m_card));
    TraceCall(L"SCardBeginTransaction", began);
    m_inTransaction = began == pcsc::S_SUCCESS;
    BYTE tagType = 0;
    std::vector<BYTE> uid;
    const DWORD identified = m_inTransaction ? Identify(m_card, tagType, uid) : began;
    if (identified != pcsc::S_SUCCESS) {
        ReleaseCard();
        throw CACR120Exception(DriverCodeOf(identified));
    }
    card.tagType = tagType;
    card.cardType = CardTypeFromTag(tagType);
    card.serialLength = BYTE(uid.size());
    std::copy(uid.begin(), uid.end(), card.serialNumber);
    m_halted = false;
    ForgetLoadedKey();
    EndAuthentication();
}

void CPcscBus::ReleaseCard() noexcept {
    ForgetLoadedKey();
    EndAuthentication();
    if (!m_cardConnected) {
        return;
    }
    if (m_inTransaction) {
        TraceCall(L"SCardEndTransaction(leave card)",
                  DWORD(Calls().EndTransaction(m_card, pcsc::LEAVE_CARD)));
        m_inTransaction = false;
    }
    Disconnect(m_card, m_cardConnected);
    // The monitor looks at the field again: it skipped it during the session.
    CancelWait();
}

INT16 CPcscBus::Reselect(const CCardInfo& card) {
    if (!m_cardConnected) {
        return acr120::ERR_NO_CARD;
    }
    // A reader may drop its volatile keys with the field: whether it does is
    // not known, so the slot's key is forgotten.
    ForgetLoadedKey();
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
    // Still the same card?
    BYTE tagType = 0;
    std::vector<BYTE> uid;
    const DWORD identified = Identify(m_card, tagType, uid);
    if (identified != pcsc::S_SUCCESS) {
        return DriverCodeOf(identified);
    }
    if (uid.size() != card.serialLength || !std::equal(uid.begin(), uid.end(), card.serialNumber)) {
        return acr120::ERR_NO_CARD;
    }
    m_halted = false;
    return 0;
}

INT16 CPcscBus::LoadKey(const BYTE key[6]) {
    // A key the slot holds already is not loaded again: on a reader that
    // keeps keys in non-volatile memory each load is an EEPROM write.
    if (m_keyLoaded && std::equal(key, key + 6, m_loadedKey)) {
        return 0;
    }
    // The volatile slot first; a reader that refuses it may take the other
    // structure, which is then kept while the reader is open.
    const BYTE structures[] = {pcsc::KEYS_VOLATILE, pcsc::KEYS_NON_VOLATILE};
    for (BYTE structure : structures) {
        if (m_keyStructureKnown && structure != m_keyStructure) {
            continue;
        }
        std::vector<BYTE> command = {pcsc::CLA_STORAGE, pcsc::INS_LOAD_KEYS, structure, kKeyNumber,
                                     0x06};
        command.insert(command.end(), key, key + 6);
        const Answer answer = Transmit(m_card, command, 5);
        if (answer.result != pcsc::S_SUCCESS) {
            return DriverCodeOf(answer.result);
        }
        if (answer.Done()) {
            m_keyStructure = structure;
            m_keyStructureKnown = true;
            std::copy(key, key + 6, m_loadedKey);
            m_keyLoaded = true;
            return 0;
        }
    }
    return acr120::ERR_UNKNOWN_READER_ERROR;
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
    const INT16 loaded = LoadKey(login.key);
    if (loaded != 0) {
        return loaded;
    }
    EndAuthentication();
    const Answer answer =
        TransmitToCard({pcsc::CLA_STORAGE, pcsc::INS_GENERAL_AUTHENTICATE, 0x00, 0x00, 0x05,
                        pcsc::AUTHENTICATE_VERSION, BYTE(block >> 8), BYTE(block),
                        login.keyB ? pcsc::KEY_TYPE_B : pcsc::KEY_TYPE_A, kKeyNumber});
    if (answer.result != pcsc::S_SUCCESS) {
        return DriverCodeOf(answer.result);
    }
    if (!answer.Done()) {
        return acr120::ERR_LOGIN_FAILED;
    }
    m_authenticated = true;
    m_authenticatedBlock = block;
    m_authenticatedKeyB = login.keyB;
    std::copy(login.key, login.key + 6, m_authenticatedKey);
    return 0;
}

Answer CPcscBus::TransmitToCard(const std::vector<BYTE>& command) {
    Answer answer = Transmit(m_card, command);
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
    std::vector<BYTE> command = {pcsc::CLA_STORAGE, pcsc::INS_UPDATE_BINARY, 0x00, block,
                                 kBlockSize};
    command.insert(command.end(), data, data + kBlockSize);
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
    if (!MifareDecodeValueBlock(data, decoded, address)) {
        return acr120::ERR_VALUE_BLOCK_FORMAT;
    }
    *value = decoded;
    return 0;
}

INT16 CPcscBus::WriteValue(INT16 handle, BYTE station, BYTE block, INT32 value) {
    BYTE data[kBlockSize];
    MifareComposeValueBlock(value, block, data);
    return Write(handle, station, block, data);
}

bool CPcscBus::WaitForFieldChange(HANDLE stopEvent, DWORD pollInterval) {
    if (WaitForSingleObject(stopEvent, 0) != WAIT_TIMEOUT) {
        return false;
    }
    pcsc::ReaderState states[2] = {};
    states[0].reader = m_readerName.c_str();
    states[0].currentState = m_watchedState;
    states[1].reader = pcsc::PNP_NOTIFICATION;
    states[1].currentState = m_readerCount;
    const DWORD result =
        DWORD(Calls().GetStatusChangeW(m_watch.Get(), pcsc::INFINITE_WAIT, states, 2));
    if (result == pcsc::S_SUCCESS) {
        m_watchedState = states[0].eventState & ~pcsc::STATE_CHANGED;
        m_readerCount = states[1].eventState & ~pcsc::STATE_CHANGED;
        return WaitForSingleObject(stopEvent, 0) == WAIT_TIMEOUT;
    }
    if (result == pcsc::E_CANCELLED || result == pcsc::E_TIMEOUT) {
        return WaitForSingleObject(stopEvent, 0) == WAIT_TIMEOUT;
    }
    // A service that stopped, or a wait that fails: look again after a while.
    return WaitForSingleObject(stopEvent, pollInterval) == WAIT_TIMEOUT;
}

void CPcscBus::CancelWait() noexcept {
    if (m_watch.IsOpen()) {
        Calls().Cancel(m_watch.Get());
    }
}

Answer CPcscBus::Transmit(pcsc::CardHandle card, const std::vector<BYTE>& command, size_t keyAt) {
    Answer answer;
    BYTE buffer[258] = {};
    DWORD length = sizeof buffer;
    const pcsc::IoRequest header = {pcsc::PROTOCOL_T1, sizeof(pcsc::IoRequest)};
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

std::unique_ptr<IReaderBus> MakePcscBus(CPcscLibrary& library, const std::wstring& readerName,
                                        CACR120Dll& trace) {
    return std::make_unique<CPcscBus>(library, readerName, trace);
}

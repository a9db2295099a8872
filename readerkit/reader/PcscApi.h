// The smart card service's calls (winscard.dll) that a PC/SC reader bus makes,
// their constants and structures as Windows defines them, and the storage
// card commands (CLA FF) that a contactless reader takes for a Mifare Classic
// card. Written here rather than taken from <winscard.h>, whose declarations
// are imports: the kit binds the library at run time, and the simulated
// service defines the same names as its exports.
//
// A table row is X(Name, (parameters), (arguments)); the export is SCard<Name>.
#pragma once

#include "readerkit/win32/SystemHeaders.h"

namespace pcsc {

using Context = ULONG_PTR;
using CardHandle = ULONG_PTR;

// SCARD_IO_REQUEST: the protocol header of a command and its answer.
struct IoRequest {
    DWORD protocol;
    DWORD length;
};

// SCARD_READERSTATEW, with Windows' 36 bytes of ATR.
struct ReaderState {
    const wchar_t* reader;
    void* userData;
    DWORD currentState;
    DWORD eventState;
    DWORD atrLength;
    BYTE atr[36];
};

} // namespace pcsc

#define PCSC_CALL WINAPI

// clang-format off
#define PCSC_ENTRY_POINTS(X)                                                                       \
    X(EstablishContext, (DWORD scope, const void* reserved1, const void* reserved2,               \
                         pcsc::Context* context),                                                  \
      (scope, reserved1, reserved2, context))                                                      \
    X(ReleaseContext, (pcsc::Context context), (context))                                          \
    X(IsValidContext, (pcsc::Context context), (context))                                          \
    X(FreeMemory, (pcsc::Context context, const void* memory), (context, memory))                  \
    X(ListReadersW, (pcsc::Context context, const wchar_t* groups, wchar_t* readers,              \
                     DWORD* length),                                                               \
      (context, groups, readers, length))                                                          \
    X(GetStatusChangeW, (pcsc::Context context, DWORD timeout, pcsc::ReaderState* states,          \
                         DWORD count),                                                             \
      (context, timeout, states, count))                                                           \
    X(Cancel, (pcsc::Context context), (context))                                                  \
    X(ConnectW, (pcsc::Context context, const wchar_t* reader, DWORD shareMode,                    \
                 DWORD preferredProtocols, pcsc::CardHandle* card, DWORD* activeProtocol),         \
      (context, reader, shareMode, preferredProtocols, card, activeProtocol))                      \
    X(Reconnect, (pcsc::CardHandle card, DWORD shareMode, DWORD preferredProtocols,                \
                  DWORD initialization, DWORD* activeProtocol),                                    \
      (card, shareMode, preferredProtocols, initialization, activeProtocol))                       \
    X(Disconnect, (pcsc::CardHandle card, DWORD disposition), (card, disposition))                 \
    X(StatusW, (pcsc::CardHandle card, wchar_t* readers, DWORD* readersLength, DWORD* state,       \
                DWORD* protocol, BYTE* atr, DWORD* atrLength),                                     \
      (card, readers, readersLength, state, protocol, atr, atrLength))                             \
    X(BeginTransaction, (pcsc::CardHandle card), (card))                                           \
    X(EndTransaction, (pcsc::CardHandle card, DWORD disposition), (card, disposition))             \
    X(Transmit, (pcsc::CardHandle card, const pcsc::IoRequest* sendHeader, const BYTE* command,    \
                 DWORD commandLength, pcsc::IoRequest* receiveHeader, BYTE* answer,                \
                 DWORD* answerLength),                                                             \
      (card, sendHeader, command, commandLength, receiveHeader, answer, answerLength))
// clang-format on

namespace pcsc {

#define PCSC_POINTER_TYPE(Name, parameters, arguments) using Name##Fn = LONG(PCSC_CALL*) parameters;
PCSC_ENTRY_POINTS(PCSC_POINTER_TYPE)
#undef PCSC_POINTER_TYPE

#define PCSC_POINTER(Name, parameters, arguments) Name##Fn Name = nullptr;
struct EntryPoints {
    PCSC_ENTRY_POINTS(PCSC_POINTER)
};
#undef PCSC_POINTER

// Calls visit("SCard<Name>", pointer) for every entry point, in table order.
#define PCSC_VISIT(Name, parameters, arguments) visit("SCard" #Name, entries.Name);
template <class Visitor> void ForEachEntryPoint(EntryPoints& entries, Visitor&& visit) {
    PCSC_ENTRY_POINTS(PCSC_VISIT)
}
#undef PCSC_VISIT

// What a port name of a PC/SC reader starts with; the reader's name follows.
const wchar_t PORT_PREFIX[] = L"PCSC:";
const size_t PORT_PREFIX_LENGTH = 5;
// The pseudo reader whose state changes when a reader comes or goes.
const wchar_t PNP_NOTIFICATION[] = L"\\\\?PnP?\\Notification";

const DWORD SCOPE_USER = 0;
const DWORD SHARE_EXCLUSIVE = 1, SHARE_SHARED = 2;
const DWORD PROTOCOL_T0 = 1, PROTOCOL_T1 = 2;
const DWORD LEAVE_CARD = 0, RESET_CARD = 1, UNPOWER_CARD = 2;
const DWORD INFINITE_WAIT = 0xFFFFFFFF;
const DWORD AUTOALLOCATE = 0xFFFFFFFF;

// Reader state bits; the upper 16 bits count card insertions and removals.
const DWORD STATE_UNAWARE = 0x0000, STATE_IGNORE = 0x0001, STATE_CHANGED = 0x0002,
            STATE_UNKNOWN = 0x0004, STATE_UNAVAILABLE = 0x0008, STATE_EMPTY = 0x0010,
            STATE_PRESENT = 0x0020, STATE_EXCLUSIVE = 0x0080, STATE_INUSE = 0x0100,
            STATE_MUTE = 0x0200;

// Results, compared as unsigned 32-bit values.
const DWORD S_SUCCESS = 0x00000000;
const DWORD E_CANCELLED = 0x80100002;
const DWORD E_INVALID_HANDLE = 0x80100003;
const DWORD E_INVALID_PARAMETER = 0x80100004;
const DWORD F_INTERNAL_ERROR = 0x80100001;
const DWORD E_INSUFFICIENT_BUFFER = 0x80100008;
const DWORD E_UNKNOWN_READER = 0x80100009;
const DWORD E_TIMEOUT = 0x8010000A;
const DWORD E_SHARING_VIOLATION = 0x8010000B;
const DWORD E_NO_SMARTCARD = 0x8010000C;
const DWORD E_PROTO_MISMATCH = 0x8010000F;
const DWORD E_NOT_TRANSACTED = 0x80100016;
const DWORD E_READER_UNAVAILABLE = 0x80100017;
const DWORD E_NO_SERVICE = 0x8010001D;
const DWORD E_SERVICE_STOPPED = 0x8010001E;
const DWORD E_NO_READERS_AVAILABLE = 0x8010002E;
const DWORD W_UNRESPONSIVE_CARD = 0x80100066;
const DWORD W_RESET_CARD = 0x80100068;
const DWORD W_REMOVED_CARD = 0x80100069;

// The storage card commands: class FF, then the instruction.
const BYTE CLA_STORAGE = 0xFF;
const BYTE INS_GET_DATA = 0xCA, INS_LOAD_KEYS = 0x82, INS_GENERAL_AUTHENTICATE = 0x86,
           INS_READ_BINARY = 0xB0, INS_UPDATE_BINARY = 0xD6;
// LOAD KEYS' key structures: a card key sent plain, into volatile or
// non-volatile memory.
const BYTE KEYS_VOLATILE = 0x00, KEYS_NON_VOLATILE = 0x20;
const BYTE AUTHENTICATE_VERSION = 0x01;
const BYTE KEY_TYPE_A = 0x60, KEY_TYPE_B = 0x61;

// The ATR of a contactless storage card: the PC/SC RID at bytes 7-11, the
// standard at 12 and the card name at 13-14.
const size_t STORAGE_ATR_LENGTH = 20;
const BYTE ATR_RID[5] = {0xA0, 0x00, 0x00, 0x03, 0x06};
const WORD CARD_NAME_CLASSIC_1K = 0x0001, CARD_NAME_CLASSIC_4K = 0x0002,
           CARD_NAME_ULTRALIGHT = 0x0003, CARD_NAME_MINI = 0x0026;
// A Mifare Plus in security level 1 answers as a Classic card of its size.
const WORD CARD_NAME_PLUS_SL1_2K = 0x0036, CARD_NAME_PLUS_SL1_4K = 0x0037;

} // namespace pcsc

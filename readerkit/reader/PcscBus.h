// The bus of a PC/SC reader: the kit's reader calls as storage card commands
// (class FF) through the smart card service, for a Mifare Classic card.
//
// Its answers are the ACR120 drivers' codes for the same failure: a refused
// login is -4011, a refused read or write -4012, no card -3000, anything else
// -3040; the command, its status word and the service's result go into the
// reader's trace (keys masked). Any status word but 90 00 is a refusal, and
// the card is selected again (a field reset) before the next login, never
// otherwise; a key is loaded only when the slot holds another, and a login to
// the sector the card is authenticated to already, with the same key, sends
// nothing. The service stopped, a
// reader gone, value increments and stored keys are kit errors of their own.
#pragma once

#include "readerkit/reader/ReaderBus.h"

#include <memory>
#include <string>

class CACR120Dll;
class CPcscLibrary;

// The card type that a contactless storage card's ATR names (its PC/SC card
// name bytes): Mifare 1K, 4K or UltraLight as their driver tag types, a Mini
// and a Mifare Plus SL1 2K as TAG_MIFARE_MINI and TAG_MIFARE_2K, a Plus SL1 4K
// as a 4K; 0 for any other ATR, a Plus in security level 2 among them.
BYTE TagTypeFromAtr(const BYTE* atr, size_t length);

// How long a session waits for another program's transaction on the card
// before it fails with kit error 26 (5 s: Windows resets the card of a
// transaction idle that long); tests shorten it.
void SetPcscInUseWait(DWORD milliseconds);

// The bus of the reader named readerName (without the port's "PCSC:"). The
// trace goes where the serial binding's does.
std::unique_ptr<IReaderBus> MakePcscBus(CPcscLibrary& library, const std::wstring& readerName,
                                        CACR120Dll& trace);

// A card transaction begun within a bound. SCardBeginTransaction waits, for
// as long as it takes, while another program holds a transaction on the
// card; this one gives up after the bound instead.
#pragma once

#include "readerkit/reader/PcscApi.h"

// Begins a transaction on the card within the milliseconds. A call still
// waiting then is ended by closing the connection (SCardDisconnect, leaving
// the card as it is): timedOut is set, and the card handle is closed. The
// service's result otherwise.
DWORD BeginTransactionWithin(const pcsc::EntryPoints& calls, pcsc::CardHandle card,
                             DWORD milliseconds, bool& timedOut);

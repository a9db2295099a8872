// The soak's sessions: what one random session does with the card in the
// field, through the kit's public API and the programs' card logic. A
// session's every choice comes from its plan, so running a plan twice on the
// same card does the same.
#pragma once

#include "readerkit/readerkit.h"

#include <string>
#include <vector>

enum SessionKind {
    SESSION_BLOCKS,
    SESSION_LONG_DATA,
    SESSION_VALUES,
    SESSION_MEMO_SAVE,
    SESSION_MEMO_LOAD,
    SESSION_MEMO_PERSONALIZE,
    SESSION_TOOL_DUMP,
    SESSION_TOOL_RESTORE,
    SESSION_TOOL_VALUE,
    SESSION_MONITOR,
    SESSION_KINDS
};

struct CSessionPlan {
    SessionKind kind = SESSION_BLOCKS;
    const wchar_t* port = L"COM1";
    const wchar_t* card = L"soak1k";
    UINT32 numbers[8] = {}; // the kind's further choices
};

// The plan of session number `session` of the run with the seed.
CSessionPlan PlanSession(UINT32 seed, UINT32 session);
const char* SessionKindName(SessionKind kind);

// What a session did that the soak checks afterwards.
struct CSessionRecord {
    std::vector<BYTE> uid; // of the card it connected to; empty when none
    std::string output;    // what it read or answered, compared between runs
};

// Runs the plan on the reader, connected to the plan's port, with the card's
// current key A; kit exceptions are the session's failures. before is the
// card's memory as the session starts (a restore writes a changed copy of it).
// Personalize's new key is NewKeyOf(plan). MONITOR sessions run elsewhere.
void RunCardSession(CACR120Mifare& reader, const CSessionPlan& plan, const BYTE key[6],
                    const std::vector<BYTE>& before, CSessionRecord& record);
void NewKeyOf(const CSessionPlan& plan, BYTE key[6]);
// Whether the kind may change the card.
bool Writes(SessionKind kind);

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

// The soak's cards: a blank 1K and 4K, and a 1K whose odd sectors hide key B
// (trailer condition 011, key B the soak's secret), which Personalize is
// never planned on: key A may not rewrite such a trailer.
extern const wchar_t* const SOAK_CARD_1K;
extern const wchar_t* const SOAK_CARD_4K;
extern const wchar_t* const SOAK_CARD_HIDDEN_KEYS;
extern const BYTE SOAK_SECRET_KEY_B[6];
// The hidden-key card's memory, from a blank card's.
void HideKeysB(std::vector<BYTE>& blankCard);

struct CSessionPlan {
    SessionKind kind = SESSION_BLOCKS;
    const wchar_t* port = L"COM1";
    const wchar_t* card = SOAK_CARD_1K;
    UINT32 numbers[8] = {}; // the kind's further choices
};

// The plan of session number `session` of the run with the seed.
CSessionPlan PlanSession(UINT32 seed, UINT32 session);
const char* SessionKindName(SessionKind kind);
// The kind's name, and for a restore whether it writes trailers.
std::string SessionLabel(const CSessionPlan& plan);
bool RestoresTrailers(const CSessionPlan& plan);

// Whether the block's bytes are those a value session of the plan sets up
// before its operation, on a block that holds no value: a state it may break
// off in.
bool ValueSetUp(const CSessionPlan& plan, BYTE block, const std::vector<BYTE>& bytes);

// The note a card image holds, as CardMemo loads it.
std::string NoteOf(const std::vector<BYTE>& image);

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

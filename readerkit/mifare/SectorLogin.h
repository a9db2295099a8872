/// @file
/// Logins and reads on one connected card that may refuse them, with key A
/// or key B of key slot 0. A refusal halts a real card until it is selected
/// again, so the next login after one selects it first; while nothing was
/// refused, logins go without a selection, and a card whose keys are right is
/// selected only once.
#pragma once

#include "readerkit/errors/KitExceptions.h"
#include "readerkit/mifare/ACR120Mifare.h"
#include "readerkit/mifare/MifareKey.h"

#include <optional>

/// Logins to the sectors of the card connected on a reader, which may be
/// refused. Threads: the reader's.
class CSectorLogin {
public:
    /// cardJustSelected: the card was connected right before, and nothing has
    /// been refused since, so the first login needs no selection. Otherwise
    /// the first login selects the card.
    explicit CSectorLogin(CACR120Mifare& reader, bool cardJustSelected = false)
        : m_reader(reader), m_selected(cardJustSelected) {}
    CSectorLogin(const CSectorLogin&) = delete;            ///< one card's logins
    CSectorLogin& operator=(const CSectorLogin&) = delete; ///< one card's logins

    /// The reader the logins go to.
    CACR120Mifare& Reader() const { return m_reader; }
    /// False when the card refuses the key; other failures (the card has
    /// left, say) are thrown as the kit's exceptions.
    bool Login(BYTE sector, const CSectorKey& key);
    /// A login that must succeed: a refusal is thrown too.
    void Require(BYTE sector, const CSectorKey& key);
    /// The block's 16 bytes after a login; false when the card refuses.
    bool Read(BYTE block, BYTE data[16]);
    /// Throws the driver's last refusal again (kit error 11 when there was
    /// none): for a caller whose answer to a key no sector takes is the
    /// card's own "Login failed".
    [[noreturn]] void ThrowLastRefusal() const;
    /// The key that last opened a sector as the type (none before one did):
    /// the one to try first in the next sector, where every refusal costs a
    /// selection of the card.
    const CSectorKey* Worked(BYTE keyType) const;
    /// The key type that opened a sector last; 0 before one did.
    BYTE LastWorkedType() const { return m_lastWorkedType; }

private:
    bool Refused(const CACR120Exception& error);

    CACR120Mifare& m_reader;
    bool m_selected;
    std::optional<CACR120Exception> m_lastRefusal;
    CSectorKey m_worked[2];
    BYTE m_lastWorkedType = 0;
};

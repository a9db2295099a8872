#include "readerkit/mifare/SectorLogin.h"

#include <cstring>

namespace {

const BYTE kKeySlot = 0;
// The driver's answers to a login with a wrong key, and to an access the
// sector's conditions do not give.
const INT16 kLoginRefused = -4011;
const INT16 kNotAuthorized = -4012;

} // namespace

bool CSectorLogin::Refused(const CACR120Exception& error) {
    if (error.GetDriverCode() != kLoginRefused && error.GetDriverCode() != kNotAuthorized) {
        return false;
    }
    // Makes the next Login take the path that selects the card again.
    m_selected = false;
    m_lastRefusal = error;
    return true;
}

bool CSectorLogin::Login(BYTE sector, const CSectorKey& key) {
    m_reader.SetKey(FALSE, key.keyType, kKeySlot, key.key.bytes);
    try {
        if (m_selected) {
            m_reader.LoginSelected(sector, FALSE, key.keyType, kKeySlot);
        } else {
            m_reader.Login(sector, FALSE, key.keyType, kKeySlot);
        }
    } catch (const CACR120Exception& error) {
        if (!Refused(error)) {
            throw;
        }
        return false;
    }
    m_selected = true;
    m_worked[key.keyType == MIFARE_KEY_TYPE_B ? 1 : 0] = key;
    m_lastWorkedType = key.keyType;
    return true;
}

const CSectorKey* CSectorLogin::Worked(BYTE keyType) const {
    const CSectorKey& key = m_worked[keyType == MIFARE_KEY_TYPE_B ? 1 : 0];
    return key.Known() ? &key : nullptr;
}

void CSectorLogin::Require(BYTE sector, const CSectorKey& key) {
    if (!Login(sector, key)) {
        ThrowLastRefusal();
    }
}

bool CSectorLogin::Read(BYTE block, BYTE data[16]) {
    try {
        m_reader.ReadBlock(block);
    } catch (const CACR120Exception& error) {
        if (!Refused(error)) {
            throw;
        }
        return false;
    }
    std::memcpy(data, m_reader.Data().data(), 16);
    return true;
}

void CSectorLogin::ThrowLastRefusal() const {
    // A later successful login does not clear the stored refusal, so it may come from an earlier
    // sector.
    if (m_lastRefusal) {
        throw *m_lastRefusal;
    }
    throw CCodedException(KERR_TOKEN_ACCESS_DENIED, SOURCE_MIFARE);
}

/// @file
/// A card session: connects the card in the field when constructed and releases
/// it when it ends, on success and on failure alike, so the monitor polls again.
#pragma once

#include "readerkit/reader/ACR120Base.h"

/// ConnectCard ... ReleaseCard, on every path.
class CCardSession {
public:
    /// Connects the card; its failure is thrown, with no session begun.
    explicit CCardSession(CACR120Base& reader) : m_reader(reader) { m_reader.ConnectCard(); }
    /// Releases the card.
    ~CCardSession() { m_reader.ReleaseCard(); }
    CCardSession(const CCardSession&) = delete;            ///< one session
    CCardSession& operator=(const CCardSession&) = delete; ///< one session

private:
    CACR120Base& m_reader;
};

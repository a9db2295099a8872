// A card session: connects the card in the field when constructed and releases
// it when it ends, on success and on failure alike, so the monitor polls again.
#pragma once

#include "readerkit/reader/ACR120Base.h"

class CCardSession {
public:
    explicit CCardSession(CACR120Base& reader) : m_reader(reader) { m_reader.ConnectCard(); }
    ~CCardSession() { m_reader.ReleaseCard(); }
    CCardSession(const CCardSession&) = delete;
    CCardSession& operator=(const CCardSession&) = delete;

private:
    CACR120Base& m_reader;
};

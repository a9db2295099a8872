// A reader object whose card monitor cannot start: creating its thread fails
// with the error given, as CreateThread does when a process runs out of
// threads or memory.
#pragma once

#include "readerkit/monitor/MonThread.h"
#include "readerkit/readerkit.h"

#include <memory>

template <class Reader> class CThreadlessReader : public Reader {
public:
    explicit CThreadlessReader(DWORD error) {
        this->m_monitor = std::make_unique<CFailingMonitor>(this, error);
    }

private:
    class CFailingMonitor : public CMonThread {
    public:
        CFailingMonitor(CACR120Base* reader, DWORD error) : CMonThread(reader), m_error(error) {}
        bool CreateThreadObject(DWORD, DWORD) override {
            SetLastError(m_error);
            return false;
        }

    private:
        const DWORD m_error;
    };
};

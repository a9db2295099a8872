// A failure of cardtool's own, with its message; one that says a failure of
// the kit's in cardtool's words carries the kit's number too (the status
// readerkit.dll would give), and is said at the command's port.
#pragma once

#include <stdexcept>
#include <string>

class CToolError : public std::runtime_error {
public:
    explicit CToolError(const std::wstring& message)
        : std::runtime_error("cardtool"), m_message(message) {}
    CToolError(const std::wstring& message, long status)
        : std::runtime_error("cardtool"), m_message(message), m_status(status), m_kit(true) {}
    const std::wstring& Message() const { return m_message; }
    // Whether it says a failure of the kit's, and that failure's number.
    bool OfKit() const { return m_kit; }
    long Status() const { return m_status; }

private:
    std::wstring m_message;
    long m_status = 0;
    bool m_kit = false;
};

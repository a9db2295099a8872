// A failure of cardtool's own, with its message.
#pragma once

#include <stdexcept>
#include <string>

class CToolError : public std::runtime_error {
public:
    explicit CToolError(const std::wstring& message)
        : std::runtime_error("cardtool"), m_message(message) {}
    const std::wstring& Message() const { return m_message; }

private:
    std::wstring m_message;
};

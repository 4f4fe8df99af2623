#pragma once

#include <QString>

#include <optional>

namespace tovrin {

// A console address as a person writes it: a bare address or name, "ADDRESS:PORT", or a bracketed
// IPv6 literal with or without a port ("[fe80::1]", "[fe80::1]:6000"). A bare IPv6 literal has
// colons of its own and never a port.
struct ConsoleAddress
{
    QString host;
    std::optional<quint16> port;

    static ConsoleAddress parse(const QString &text);
};

} // namespace tovrin

#include "panel/FaviconAddressPolicy.h"

#include <QList>
#include <QPair>

#include <algorithm>
#include <optional>

namespace {

using Subnet = QPair<QHostAddress, int>;

QList<Subnet> subnets(std::initializer_list<const char*> texts) {
    QList<Subnet> result;
    for (const char* text : texts)
        result.append(QHostAddress::parseSubnet(QLatin1String(text)));
    return result;
}

bool inAny(const QHostAddress& address, const QList<Subnet>& list) {
    return std::any_of(list.cbegin(), list.cend(),
                       [&](const Subnet& subnet) { return address.isInSubnet(subnet); });
}

// IPv4 ranges that are not the public internet (IANA's special-purpose registry, RFC 6890).
const QList<Subnet>& closedIPv4() {
    static const QList<Subnet> list = subnets({
        "0.0.0.0/8",       // "this network", 0.0.0.0 included
        "10.0.0.0/8",      // private
        "100.64.0.0/10",   // shared address space (carrier-grade NAT)
        "127.0.0.0/8",     // loopback
        "169.254.0.0/16",  // link-local
        "172.16.0.0/12",   // private
        "192.0.0.0/24",    // protocol assignments
        "192.0.2.0/24",    // documentation
        "192.88.99.0/24",  // 6to4 relays (deprecated)
        "192.168.0.0/16",  // private
        "198.18.0.0/15",   // benchmarking
        "198.51.100.0/24", // documentation
        "203.0.113.0/24",  // documentation
        "224.0.0.0/4",     // multicast
        "240.0.0.0/4",     // reserved, and the broadcast address
    });
    return list;
}

const QList<Subnet>& closedIPv6() {
    static const QList<Subnet> list = subnets({
        "::/128",         // unspecified
        "::1/128",        // loopback
        "::/96",          // IPv4-compatible (deprecated)
        "64:ff9b:1::/48", // NAT64 for local use
        "100::/64",       // discard
        "2001::/32",      // Teredo: the IPv4 address inside is obscured
        "2001:db8::/32",  // documentation
        "fc00::/7",       // unique-local
        "fe80::/10",      // link-local
        "fec0::/10",      // site-local (deprecated)
        "ff00::/8",       // multicast
    });
    return list;
}

bool isPublicIPv4(quint32 address) {
    return !inAny(QHostAddress(address), closedIPv4());
}

// The IPv4 address an IPv6 address stands for, where it stands for one: IPv4-mapped
// (::ffff:a.b.c.d) reaches it directly, the NAT64 prefix through a
// translator, 6to4 (2002:AABB:CCDD::/48) through a relay.
std::optional<quint32> embeddedIPv4(const QHostAddress& address) {
    const Q_IPV6ADDR bytes = address.toIPv6Address();
    const auto ipv4At = [&](int at) {
        return quint32(bytes[at]) << 24 | quint32(bytes[at + 1]) << 16 | quint32(bytes[at + 2]) << 8 |
               quint32(bytes[at + 3]);
    };
    static const QList<Subnet> lastFourBytes = subnets({"::ffff:0:0/96", "64:ff9b::/96"});
    if (inAny(address, lastFourBytes))
        return ipv4At(12);
    if (address.isInSubnet(QHostAddress::parseSubnet(QStringLiteral("2002::/16"))))
        return ipv4At(2);
    return std::nullopt;
}

} // namespace

bool isPublicHostName(const QString& host) {
    QString name = host;
    if (name.endsWith(QLatin1Char('.')))
        name.chop(1); // the root's dot: "example.org." is "example.org"
    if (name.isEmpty() || QHostAddress(name).protocol() != QAbstractSocket::UnknownNetworkLayerProtocol)
        return false;
    const int lastDot = name.lastIndexOf(QLatin1Char('.'));
    if (lastDot <= 0 || lastDot == name.size() - 1)
        return false;
    // No top-level domain starts with a digit. The resolver reads names like "0x7f.1" or "10.1" as
    // IPv4 addresses in the old short, octal or hexadecimal spellings, which QHostAddress does not.
    return !name.at(lastDot + 1).isDigit();
}

bool isPublicAddress(const QHostAddress& address) {
    switch (address.protocol()) {
    case QAbstractSocket::IPv4Protocol:
        return isPublicIPv4(address.toIPv4Address());
    case QAbstractSocket::IPv6Protocol: {
        if (!address.scopeId().isEmpty() || inAny(address, closedIPv6()))
            return false;
        const std::optional<quint32> ipv4 = embeddedIPv4(address);
        return !ipv4 || isPublicIPv4(*ipv4);
    }
    default:
        return false;
    }
}

#pragma once

#include <QHostAddress>
#include <QString>

// Which sites a website icon may be fetched from. Icons are fetched for any link the user copies,
// without asking, so a link (or a site's redirect) must never make Vellumo send requests into the
// user's own network: the router's pages, a printer, a service on this computer.

// Whether a link's host, as written, names a site on the public internet: a DNS name of two labels
// or more whose last label is not a number. IP addresses in any spelling and single-label names
// ("intranet", "localhost") are refused without being looked up.
bool isPublicHostName(const QString& host);

// Whether an address a site's name resolved to may be contacted: public unicast only. Loopback,
// private, shared (CGNAT), link-local, unique-local, unspecified, multicast, reserved and
// documentation ranges are refused, also when an IPv6 address carries one of them inside it
// (IPv4-mapped, IPv4-compatible, NAT64, 6to4).
bool isPublicAddress(const QHostAddress& address);

#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

// Other applications put marker types next to the data itself to say that a copy is secret, transient
// or generated. Any marker means the copy is not captured; only the type names are looked at.
class SensitiveClipboardPolicy {
  public:
    // True when none of the offered types is a marker. Exact, case-sensitive names.
    bool allowsCapture(const QStringList& types) const;

    static const QSet<QString>& markerTypes();
};

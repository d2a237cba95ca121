#pragma once

#include "model/Clip.h"

#include <QByteArray>
#include <QList>
#include <QString>

// Narrows a list of clips to those whose content contains the query, ignoring letter case as the
// user's locale folds it (a Turkish capital I folds to a dotless i) while keeping diacritics
// significant (e does not match é).
class ClipSearch {
  public:
    QList<Clip> filter(const QList<Clip>& clips, const QString& query) const;

    // The folded form both sides are compared in: the locale's lower case, as UTF-8.
    static QByteArray fold(const QString& text);
};

// The folded copy of a clip's content, kept beside the clip so that each search scans bytes instead of
// folding every content again. It remembers which content and which locale it was made from.
struct ClipSearchKey {
    QString content; // shares its data with the clip's content; identity tells whether it is stale
    QString localeName;
    QByteArray folded;
};

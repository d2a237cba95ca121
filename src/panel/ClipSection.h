#pragma once

#include "model/Clip.h"

#include <QList>
#include <QString>

// One row of a section: the clip and its position in the panel's list of visible clips.
struct ClipSectionRow {
    qsizetype index = 0;
    Clip clip;

    friend bool operator==(const ClipSectionRow&, const ClipSectionRow&) = default;
};

// A titled run of rows ("Pinned", "Today", "Yesterday" or a date). The title is also its identity.
struct ClipSection {
    QString title;
    QList<ClipSectionRow> rows;

    friend bool operator==(const ClipSection&, const ClipSection&) = default;
};

#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The targets the tests' clipboard owner (clipboard_owner --log-requests) was asked for, in order, from
// what it printed ("request TARGET NS", with " refused" after a request it refused for its time: one
// meant for an earlier owner, which the server passed on to it).
enum class RefusedRequests { counted, leftOut };
inline QStringList requestedTargets(const QByteArray& output,
                                    RefusedRequests refused = RefusedRequests::counted) {
    QStringList targets;
    for (const QByteArray& line : output.split('\n')) {
        if (!line.startsWith("request "))
            continue;
        if (refused == RefusedRequests::leftOut && line.endsWith(" refused"))
            continue;
        targets.append(QString::fromLatin1(line.split(' ').value(1)));
    }
    return targets;
}

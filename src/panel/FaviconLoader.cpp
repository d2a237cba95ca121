#include "panel/FaviconLoader.h"

#include <QUrl>

// Placeholder until the loader's real implementation lands: answers from an always empty cache and
// fetches nothing, so link rows show the link symbol.

FaviconLoader& FaviconLoader::shared() {
    static FaviconLoader* loader = new FaviconLoader;
    return *loader;
}

FaviconLoader::FaviconLoader(QObject* parent) : QObject(parent) {}

FaviconLoader::~FaviconLoader() = default;

std::optional<QString> FaviconLoader::hostOf(const QString& linkText) {
    QString text = linkText.trimmed();
    if (!text.contains(QLatin1String("://")))
        text.prepend(QLatin1String("https://"));
    const QUrl url(text);
    if (!url.isValid() || url.host(QUrl::FullyEncoded).isEmpty())
        return std::nullopt;
    return url.host(QUrl::FullyEncoded);
}

std::optional<QImage> FaviconLoader::icon(const QString&) {
    return std::nullopt;
}

void FaviconLoader::fetch(const QString&) {}
